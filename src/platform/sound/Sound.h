#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Sound output of the notifications without a window toolkit: PCM through the desktop sound
// server (PulseAudio's simple API, which PipeWire also serves), else the ALSA default device;
// tones through the PC-speaker input device when the machine has one; speech synthesised with
// espeak-ng and played as PCM. Every operation returns true or false with a reason text that
// names the device or file and what failed.
namespace qv::sound
{
// Interleaved signed little-endian PCM.
struct CPcm
{
    uint32_t nRate = 0;
    uint16_t nChannels = 0;
    uint16_t nBits = 0; // 8 (unsigned) or 16 (signed)
    std::string data;
};

// A RIFF/WAVE file of uncompressed PCM (format 1), 8 or 16 bits, 1 or 2 channels.
bool ParseWav(std::string_view bytes, CPcm& pcm, std::string& strError);
// Plays PCM to the end (blocks); bStop, when given, ends it early between 50 ms chunks.
bool PlayPcm(const CPcm& pcm, std::string& strError, const std::atomic<bool>* pStop = nullptr);
bool PlayWavFile(const std::string& strPath, std::string& strError);

// One pass of the alarm sweep: 500, 600, 700, 800 and 900 Hz for 25 ms each, as 16-bit mono.
CPcm GenerateToneSweep(uint32_t nRate = 44100);
// The first /dev/input/event* device that accepts SND_TONE, or empty.
std::string FindPcSpeakerDevice(const std::string& strInputFolder = "/dev/input");
// Repeats the sweep until nSeconds whole seconds have passed since the start: on the PC
// speaker when there is one, else as generated audio.
bool PlayToneSweep(int32_t nSeconds, std::string& strError);

// Speech of UTF-8 text as 16-bit mono PCM (espeak-ng, default voice).
bool SynthesizeSpeech(const std::string& strText, CPcm& pcm, std::string& strError);
bool Speak(const std::string& strText, std::string& strError);
} // namespace qv::sound
