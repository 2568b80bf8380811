/*
 * Plays PCM audio, WAV files, an alarm tone sweep and synthesised speech. The sound server and
 * speech libraries are opened with dlopen at first use, and their function tables are kept for the
 * process. COutput tries the PulseAudio simple API first and falls back to the ALSA default
 * device. PlayPcm feeds it chunks of about 50 ms and checks the stop flag between chunks.
 * PlayToneSweep prefers a PC-speaker input device that writes tone events, else it plays generated
 * square-wave PCM. Speech goes through one mutex because espeak-ng keeps global state, and its
 * samples are gathered by a callback into a string passed as user data.
 */
#include "platform/sound/Sound.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <linux/input.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace qv::sound
{
namespace
{
// Reads an unsigned little-endian integer of nSize bytes (at most 4) at nOffset, and the caller
// keeps it in bounds. For example, bytes 44 AC 00 00 give 0x44 + (0xAC << 8) = 44100. Each byte
// goes through uint8_t so a char above 127 is not sign-extended.
uint32_t ReadLe(std::string_view bytes, size_t nOffset, size_t nSize)
{
    uint32_t n = 0;
    for (size_t i = 0; i < nSize; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[nOffset + i])) << (8 * i);
    return n;
}

// A no-op installed as ALSA's error handler so the library prints nothing itself; failures reach
// the caller through strError instead.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The sound server and speech libraries are loaded at the first sound: together they pull in
// two dozen libraries (codecs, X11, Kerberos) that a run which never plays one need not map.
template <typename T> bool Resolve(void* hLibrary, const char* pszName, T& pFunction)
{
    // A missing symbol leaves the pointer null and returns false, so the callers' && chains stop
    // at the first missing name and bLoaded stays false.
    pFunction = reinterpret_cast<T>(dlsym(hLibrary, pszName));
    return pFunction != nullptr;
}

std::string LoadError(const char* pszLibrary)
{
    // dlerror returns and clears the last dynamic-loading failure, either the dlopen or the dlsym
    // that stopped the chain; null adds no detail.
    const char* pszError = dlerror();
    return std::string(pszLibrary) + " cannot be loaded" +
           (pszError ? std::string(": ") + pszError : "");
}

struct CPulseApi
{
    // True only when the library opened and every pointer below resolved; otherwise strError holds
    // the reason and the pointers must not be called.
    bool bLoaded = false;
    std::string strError;
    decltype(&pa_simple_new) pNew = nullptr;
    decltype(&pa_simple_write) pWrite = nullptr;
    decltype(&pa_simple_drain) pDrain = nullptr;
    decltype(&pa_simple_free) pFree = nullptr;
    decltype(&pa_strerror) pStrError = nullptr;
};

// The library stays loaded for the process; static initialisation makes the first use
// thread-safe.
const CPulseApi& Pulse()
{
    static const CPulseApi api = []
    {
        CPulseApi a;
        const char* pszLibrary = "libpulse-simple.so.0";
        // RTLD_NOW resolves everything at load, so a missing dependency fails here rather than at
        // the first call. RTLD_LOCAL keeps these symbols out of the global namespace. The handle
        // is never closed.
        void* hLibrary = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
        // pa_strerror lives in libpulse, which the handle's dependencies include.
        a.bLoaded = hLibrary && Resolve(hLibrary, "pa_simple_new", a.pNew) &&
                    Resolve(hLibrary, "pa_simple_write", a.pWrite) &&
                    Resolve(hLibrary, "pa_simple_drain", a.pDrain) &&
                    Resolve(hLibrary, "pa_simple_free", a.pFree) &&
                    Resolve(hLibrary, "pa_strerror", a.pStrError);
        if (!a.bLoaded)
            a.strError = LoadError(pszLibrary);
        return a;
    }();
    return api;
}

struct CSpeechApi
{
    // Same scheme as CPulseApi: bLoaded only when every one of the ten pointers resolved.
    bool bLoaded = false;
    std::string strError;
    decltype(&espeak_ng_InitializePath) pInitializePath = nullptr;
    decltype(&espeak_ng_Initialize) pInitialize = nullptr;
    decltype(&espeak_ng_InitializeOutput) pInitializeOutput = nullptr;
    decltype(&espeak_ng_SetVoiceByName) pSetVoiceByName = nullptr;
    decltype(&espeak_ng_ClearErrorContext) pClearErrorContext = nullptr;
    decltype(&espeak_ng_GetStatusCodeMessage) pGetStatusCodeMessage = nullptr;
    decltype(&espeak_SetSynthCallback) pSetSynthCallback = nullptr;
    decltype(&espeak_ng_Synthesize) pSynthesize = nullptr;
    decltype(&espeak_ng_Synchronize) pSynchronize = nullptr;
    decltype(&espeak_ng_GetSampleRate) pGetSampleRate = nullptr;
};

const CSpeechApi& Speech()
{
    static const CSpeechApi api = []
    {
        CSpeechApi a;
        const char* pszLibrary = "libespeak-ng.so.1";
        // As with Pulse(), a failed load is kept in the static and is not retried for the life of
        // the process.
        void* hLibrary = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
        a.bLoaded = hLibrary && Resolve(hLibrary, "espeak_ng_InitializePath", a.pInitializePath) &&
                    Resolve(hLibrary, "espeak_ng_Initialize", a.pInitialize) &&
                    Resolve(hLibrary, "espeak_ng_InitializeOutput", a.pInitializeOutput) &&
                    Resolve(hLibrary, "espeak_ng_SetVoiceByName", a.pSetVoiceByName) &&
                    Resolve(hLibrary, "espeak_ng_ClearErrorContext", a.pClearErrorContext) &&
                    Resolve(hLibrary, "espeak_ng_GetStatusCodeMessage", a.pGetStatusCodeMessage) &&
                    Resolve(hLibrary, "espeak_SetSynthCallback", a.pSetSynthCallback) &&
                    Resolve(hLibrary, "espeak_ng_Synthesize", a.pSynthesize) &&
                    Resolve(hLibrary, "espeak_ng_Synchronize", a.pSynchronize) &&
                    Resolve(hLibrary, "espeak_ng_GetSampleRate", a.pGetSampleRate);
        if (!a.bLoaded)
            a.strError = LoadError(pszLibrary);
        return a;
    }();
    return api;
}

// One ALSA or PulseAudio output, opened for the PCM's format.
class COutput
{
public:
    ~COutput() { Close(); }

    // Pulse is tried first; ALSA is tried only when the library is absent or pa_simple_new fails.
    // On total failure the text carries both reasons.
    bool Open(const CPcm& pcm, std::string& strError)
    {
        pa_sample_spec sampleFormat{};
        // 16 bits means signed little-endian and anything else unsigned 8-bit; PlayPcm has already
        // rejected other widths.
        sampleFormat.format = pcm.nBits == 16 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
        sampleFormat.rate = pcm.nRate;
        sampleFormat.channels = static_cast<uint8_t>(pcm.nChannels);
        int nError = 0;
        const CPulseApi& pulse = Pulse();
        // Starts as the load error, so an absent library is what the final message reports for the
        // sound server.
        std::string strPulse = pulse.strError;
        if (pulse.bLoaded)
        {
            // A null server means the default server; the strings are the application and stream
            // names the server displays.
            m_pPulse = pulse.pNew(nullptr, "Quorvane", PA_STREAM_PLAYBACK, nullptr, "Alarm",
                                  &sampleFormat, nullptr, nullptr, &nError);
            if (m_pPulse)
                return true;
            strPulse = pulse.pStrError(nError);
        }

        snd_lib_error_set_handler(SilentAlsaError);
        int nAlsa = snd_pcm_open(&m_pAlsa, "default", SND_PCM_STREAM_PLAYBACK, 0);
        if (nAlsa >= 0)
        {
            // Soft resampling is allowed (1), and the latency is 200000 µs, i.e. 0.2 s of
            // buffering.
            nAlsa = snd_pcm_set_params(
                m_pAlsa, pcm.nBits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8,
                SND_PCM_ACCESS_RW_INTERLEAVED, pcm.nChannels, pcm.nRate, 1, 200000);
            if (nAlsa >= 0)
                return true;
            // Closed and nulled on a parameter failure so Close() and the destructor do not close
            // it again.
            snd_pcm_close(m_pAlsa);
            m_pAlsa = nullptr;
        }
        // Frees the global configuration ALSA cached during snd_pcm_open. nAlsa below holds
        // whichever of open or set_params failed.
        snd_config_update_free_global();
        strError = "no sound output: sound server: " + strPulse +
                   "; ALSA device \"default\": " + snd_strerror(nAlsa);
        return false;
    }

    // Pulse takes bytes, and ALSA takes frames of nFrameBytes each; a trailing partial frame is
    // dropped on the ALSA path.
    bool Write(const char* pData, size_t nBytes, size_t nFrameBytes, std::string& strError)
    {
        if (m_pPulse)
        {
            int nError = 0;
            if (Pulse().pWrite(m_pPulse, pData, nBytes, &nError) < 0)
            {
                strError = std::string("sound server: ") + Pulse().pStrError(nError);
                return false;
            }
            return true;
        }
        snd_pcm_uframes_t nFrames = nBytes / nFrameBytes;
        while (nFrames > 0)
        {
            // snd_pcm_writei may write fewer frames than asked, so the loop advances by what was
            // written.
            snd_pcm_sframes_t n = snd_pcm_writei(m_pAlsa, pData, nFrames);
            if (n < 0)
                n = snd_pcm_recover(m_pAlsa, static_cast<int>(n), 1);
            if (n < 0)
            {
                strError = std::string("ALSA: ") + snd_strerror(static_cast<int>(n));
                return false;
            }
            nFrames -= static_cast<snd_pcm_uframes_t>(n);
            pData += static_cast<size_t>(n) * nFrameBytes;
        }
        return true;
    }

    // Blocks until the queued audio has played; only the one output that opened is drained.
    void Drain()
    {
        int nError = 0;
        if (m_pPulse)
            Pulse().pDrain(m_pPulse, &nError);
        if (m_pAlsa)
            snd_pcm_drain(m_pAlsa);
    }

    // Resets both pointers, so a second call (the destructor after an explicit Close) does
    // nothing.
    void Close()
    {
        if (m_pPulse)
            Pulse().pFree(m_pPulse);
        m_pPulse = nullptr;
        if (m_pAlsa)
        {
            snd_pcm_close(m_pAlsa);
            snd_config_update_free_global();
        }
        m_pAlsa = nullptr;
    }

private:
    pa_simple* m_pPulse = nullptr;
    snd_pcm_t* m_pAlsa = nullptr;
};

// Asks the event device for its EV_SND capability bits and tests SND_TONE. With pFd, a matching
// descriptor passes to the caller, who must close it; every other path closes it here.
bool IsPcSpeaker(const std::string& strPath, int* pFd)
{
    int fd = open(strPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Enough longs for bits 0 to SND_MAX, rounded up.
    unsigned long nBits[(SND_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
    // A failed ioctl counts as no tone support.
    bool bTone = ioctl(fd, EVIOCGBIT(EV_SND, sizeof(nBits)), nBits) >= 0 &&
                 (nBits[SND_TONE / (8 * sizeof(unsigned long))] >>
                  (SND_TONE % (8 * sizeof(unsigned long)))) &
                     1;
    if (bTone && pFd)
        *pFd = fd;
    else
        close(fd);
    return bTone;
}

// One EV_SND/SND_TONE event whose value is the frequency in Hz; 0 silences the speaker. It
// succeeds only when the whole event was written.
bool Tone(int fd, int nHz)
{
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = nHz;
    return write(fd, &event, sizeof(event)) == static_cast<ssize_t>(sizeof(event));
}

// One pass of five 25 ms tones lasts 125 ms, which PlayToneSweep uses to count passes.
constexpr int kSweep[] = {500, 600, 700, 800, 900};
constexpr int kToneMs = 25;

// espeak-ng keeps global state: one synthesis at a time, initialised once per process.
std::mutex g_speechMutex;
// Both flags are guarded by g_speechMutex. A recorded error makes every later InitSpeech fail at
// once with the same text.
bool g_bSpeechReady = false;
std::string g_strSpeechError;

// espeak-ng calls this during synthesis with blocks of 16-bit samples. user_data is the
// std::string handed to pSynthesize. Calls without samples add nothing, and returning 0 lets
// synthesis go on.
int SpeechCallback(short* pSamples, int nSamples, espeak_EVENT* pEvents)
{
    if (pSamples && nSamples > 0 && pEvents && pEvents->user_data)
        static_cast<std::string*>(pEvents->user_data)
            ->append(reinterpret_cast<const char*>(pSamples),
                     static_cast<size_t>(nSamples) * sizeof(short));
    return 0;
}

// The caller must hold g_speechMutex. The first call initialises; later calls return the cached
// success or error.
bool InitSpeech(std::string& strError)
{
    if (g_bSpeechReady)
        return true;
    if (!g_strSpeechError.empty())
    {
        strError = g_strSpeechError;
        return false;
    }
    const CSpeechApi& speech = Speech();
    if (!speech.bLoaded)
    {
        g_strSpeechError = "espeak-ng: " + speech.strError;
        strError = g_strSpeechError;
        return false;
    }
    // A null path uses espeak-ng's default data location.
    speech.pInitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS nStatus = speech.pInitialize(&context);
    if (nStatus == ENS_OK)
        nStatus = speech.pInitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (nStatus == ENS_OK)
        nStatus = speech.pSetVoiceByName("en");
    // The error context is freed whether or not a step failed.
    if (context)
        speech.pClearErrorContext(&context);
    if (nStatus != ENS_OK)
    {
        char sz[256] = {};
        speech.pGetStatusCodeMessage(nStatus, sz, sizeof(sz));
        g_strSpeechError = std::string("espeak-ng: ") + sz;
        strError = g_strSpeechError;
        return false;
    }
    speech.pSetSynthCallback(SpeechCallback);
    g_bSpeechReady = true;
    return true;
}
} // namespace

// Walks the chunks from offset 12. The format chunk must come before the data chunk, and parsing
// stops at the first data chunk. The RIFF size field is not checked.
bool ParseWav(std::string_view bytes, CPcm& pcm, std::string& strError)
{
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    {
        strError = "not a RIFF/WAVE file";
        return false;
    }
    bool bFormat = false;
    uint16_t nFormat = 0;
    // Loops while a full 8-byte chunk header fits; trailing bytes shorter than that are ignored.
    for (size_t nPos = 12; nPos + 8 <= bytes.size();)
    {
        std::string_view id = bytes.substr(nPos, 4);
        size_t nSize = ReadLe(bytes, nPos + 4, 4);
        size_t nData = nPos + 8;
        // Written as a subtraction so a huge nSize cannot overflow nData + nSize.
        if (nSize > bytes.size() - nData)
        {
            if (id != "data")
            {
                strError = "chunk '" + std::string(id) + "' runs past the end of the file";
                return false;
            }
            nSize = bytes.size() - nData; // a truncated recording plays what it holds
        }
        if (id == "fmt ")
        {
            if (nSize < 16)
            {
                strError = "format chunk too short";
                return false;
            }
            // Format chunk layout: tag at 0, channels at 2, rate at 4, bits per sample at 14; byte
            // rate and block align are skipped.
            nFormat = static_cast<uint16_t>(ReadLe(bytes, nData, 2));
            pcm.nChannels = static_cast<uint16_t>(ReadLe(bytes, nData + 2, 2));
            pcm.nRate = ReadLe(bytes, nData + 4, 4);
            pcm.nBits = static_cast<uint16_t>(ReadLe(bytes, nData + 14, 2));
            bFormat = true;
        }
        else if (id == "data")
        {
            if (!bFormat)
            {
                strError = "data chunk before the format chunk";
                return false;
            }
            if (nFormat != 1)
            {
                strError = "compressed WAV (format " + std::to_string(nFormat) +
                           ") is not supported, only PCM";
                return false;
            }
            if ((pcm.nBits != 8 && pcm.nBits != 16) || pcm.nChannels < 1 || pcm.nChannels > 2 ||
                pcm.nRate < 1000 || pcm.nRate > 192000)
            {
                strError = "unsupported PCM format: " + std::to_string(pcm.nBits) + " bits, " +
                           std::to_string(pcm.nChannels) + " channels, " +
                           std::to_string(pcm.nRate) + " Hz";
                return false;
            }
            size_t nFrame = static_cast<size_t>(pcm.nChannels) * pcm.nBits / 8;
            // Trims a partial last frame: 16-bit stereo has 4-byte frames, so 1003 data bytes keep
            // 1000.
            pcm.data.assign(bytes.substr(nData, nSize - nSize % nFrame));
            return true;
        }
        // Chunks are padded to even length, so a 5-byte chunk at offset 12 puts the next header at
        // 12 + 8 + 5 + 1 = 26.
        nPos = nData + nSize + (nSize & 1);
    }
    strError = bFormat ? "no data chunk" : "no format chunk";
    return false;
}

bool PlayPcm(const CPcm& pcm, std::string& strError, const std::atomic<bool>* pStop)
{
    // PCM not from ParseWav is checked here too, since Open and the frame size depend on these
    // fields.
    if (pcm.nChannels == 0 || pcm.nRate == 0 || (pcm.nBits != 8 && pcm.nBits != 16))
    {
        strError = "invalid PCM format";
        return false;
    }
    COutput output;
    if (!output.Open(pcm, strError))
        return false;
    size_t nFrame = static_cast<size_t>(pcm.nChannels) * pcm.nBits / 8;
    // nRate / 20 frames is 50 ms. For example, 44100 Hz 16-bit stereo gives 2205 frames × 4 = 8820
    // bytes. The max keeps at least one frame when nRate is below 20.
    size_t nChunk = std::max<size_t>(nFrame, pcm.nRate / 20 * nFrame);
    for (size_t nPos = 0; nPos < pcm.data.size(); nPos += nChunk)
    {
        // A stop counts as success and returns without draining; the output closes on scope exit.
        if (pStop && pStop->load())
            return true;
        size_t n = std::min(nChunk, pcm.data.size() - nPos);
        if (!output.Write(pcm.data.data() + nPos, n, nFrame, strError))
            return false;
    }
    output.Drain();
    return true;
}

// Reads the whole file into memory before parsing. A parse failure is prefixed with the path.
bool PlayWavFile(const std::string& strPath, std::string& strError)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
    {
        strError = strPath + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    CPcm pcm;
    std::string strWhy;
    if (!ParseWav(text.str(), pcm, strWhy))
    {
        strError = strPath + ": " + strWhy;
        return false;
    }
    return PlayPcm(pcm, strError);
}

CPcm GenerateToneSweep(uint32_t nRate)
{
    CPcm pcm;
    pcm.nRate = nRate;
    pcm.nChannels = 1;
    pcm.nBits = 16;
    // Truncated: 44100 × 25 / 1000 gives 1102 samples per tone.
    size_t nToneSamples = static_cast<size_t>(nRate) * kToneMs / 1000;
    for (int nHz : kSweep)
    {
        for (size_t i = 0; i < nToneSamples; ++i)
        {
            // The phase restarts at 0 for each tone; the amplitude ±8000 is about a quarter of
            // full scale.
            double fPhase = 2.0 * M_PI * nHz * static_cast<double>(i) / nRate;
            // A square wave sounds like the speaker it stands in for.
            auto nSample = static_cast<int16_t>(std::sin(fPhase) >= 0 ? 8000 : -8000);
            // The low byte goes first, so the data is little-endian on any host.
            pcm.data.push_back(static_cast<char>(nSample & 0xFF));
            pcm.data.push_back(static_cast<char>((nSample >> 8) & 0xFF));
        }
    }
    return pcm;
}

std::string FindPcSpeakerDevice(const std::string& strInputFolder)
{
    // With an error code, a missing or unreadable folder yields no entries instead of throwing.
    std::error_code ec;
    std::vector<std::string> arr;
    for (const auto& entry : std::filesystem::directory_iterator(strInputFolder, ec))
        if (entry.path().filename().string().rfind("event", 0) == 0)
            arr.push_back(entry.path().string());
    // Sorted as text (event10 before event2) so the choice is repeatable. IsPcSpeaker with nullptr
    // closes each probe.
    std::sort(arr.begin(), arr.end());
    for (const std::string& str : arr)
        if (IsPcSpeaker(str, nullptr))
            return str;
    return {};
}

bool PlayToneSweep(int32_t nSeconds, std::string& strError)
{
    auto timeStart = std::chrono::steady_clock::now();
    // Whole seconds, truncated.
    auto elapsed = [&]
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                timeStart)
            .count();
    };
    std::string strDevice = FindPcSpeakerDevice();
    int fd = -1;
    // Opened again to keep the descriptor this time.
    if (!strDevice.empty() && IsPcSpeaker(strDevice, &fd))
    {
        bool bOk = true;
        // Time is checked only between full passes, so the tone ends after the pass during which
        // nSeconds elapsed. With nSeconds <= 0 nothing sounds.
        while (bOk && elapsed() < nSeconds)
        {
            for (int nHz : kSweep)
            {
                bOk = Tone(fd, nHz);
                if (!bOk)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(kToneMs));
            }
        }
        // Silences the speaker whether or not a write failed.
        Tone(fd, 0);
        close(fd);
        if (!bOk)
            strError = strDevice + ": " + std::strerror(errno);
        return bOk;
    }
    CPcm sweep = GenerateToneSweep();
    CPcm pcm = sweep;
    // One pass is kToneMs × 5 = 125 ms, so 3 seconds gives 3000 / 125 = 24 passes. A negative
    // nSeconds counts as 0.
    size_t nSweeps = static_cast<size_t>(std::max(nSeconds, 0)) * 1000 / (kToneMs * 5);
    pcm.data.clear();
    for (size_t i = 0; i < nSweeps; ++i)
        pcm.data += sweep.data;
    // Nothing to play counts as success, and no output is opened.
    if (pcm.data.empty())
        return true;
    std::string strWhy;
    if (!PlayPcm(pcm, strWhy))
    {
        strError = "no PC speaker device; " + strWhy;
        return false;
    }
    return true;
}

bool SynthesizeSpeech(const std::string& strText, CPcm& pcm, std::string& strError)
{
    // Held across initialisation and the whole synthesis, since both touch espeak-ng's global
    // state.
    std::lock_guard lock(g_speechMutex);
    if (!InitSpeech(strError))
        return false;
    const CSpeechApi& speech = Speech();
    std::string strSamples;
    espeak_ng_STATUS nStatus =
        speech.pSynthesize(strText.c_str(), strText.size() + 1, 0, POS_CHARACTER, 0,
                           espeakCHARS_UTF8, nullptr, &strSamples);
    if (nStatus == ENS_OK)
        nStatus = speech.pSynchronize();
    if (nStatus != ENS_OK)
    {
        char sz[256] = {};
        speech.pGetStatusCodeMessage(nStatus, sz, sizeof(sz));
        strError = std::string("espeak-ng: ") + sz;
        return false;
    }
    pcm.nRate = static_cast<uint32_t>(speech.pGetSampleRate());
    pcm.nChannels = 1;
    pcm.nBits = 16;
    pcm.data = std::move(strSamples);
    return true;
}

bool Speak(const std::string& strText, std::string& strError)
{
    CPcm pcm;
    // Synthesis finishes and releases the mutex before playback starts.
    return SynthesizeSpeech(strText, pcm, strError) && PlayPcm(pcm, strError);
}
} // namespace qv::sound
