/*
 * Holds the bodies of the audio, visual and e-mail notification workers and the texts they show.
 * Each body reads only its own copy of the event, locking that copy's m_cs through the builders or
 * ExpandTags, plus the global settings. Failures go to the host's activity channel through
 * LogForHost, built from the name and address held in the copy, and most also go to a message box.
 * The dialog is shown through a presenter that a front end may install; without one, a message-box
 * presenter stands in.
 */
#include "notify/NotificationWorkers.h"

#include <atomic>

#include "common/StringFormat.h"
#include "common/Utf8Text.h"
#include "monitor/HostEventLog.h"
#include "platform/sound/Sound.h"
#include "settings/Settings.h"
#include "smtp/SMTPConnection.h"

namespace qv
{
namespace
{
// Atomic so that a front end can install or clear its presenter while workers read it; the pointer
// is not owned.
std::atomic<ITriggeredDialogPresenter*> g_pPresenter{nullptr};

// Logs on the activity channel of the event's host without touching the host, which may be
// gone by the time a worker ends.
void LogForHost(const CNotification& event, int32_t nLevel, const std::string& strText)
{
    // A new log is built for each line, with a callback that hands out copies of the event's name
    // and address and with the activity level current at the call. Any level other than LOG_ERROR
    // is written as info.
    std::string strName = event.m_strHostName;
    std::string strAddress = event.m_strHostAddress;
    HostEventLog log(
        [strName, strAddress](std::string& strN, std::string& strA)
        {
            strN = strName;
            strA = strAddress;
        },
        static_cast<uint32_t>(GetSettings().ActivityLevel.load()));
    if (nLevel == LOG_ERROR)
        log.LogError("%s", strText.c_str());
    else
        log.LogInfo("%s", strText.c_str());
}

// The dialog's fields as the text of a message box, for front ends without the dialog.
class CMessageBoxPresenter : public ITriggeredDialogPresenter
{
public:
    // Used only when no presenter is installed; the box is a warning with a single OK button.
    void ShowTriggeredDialog(const CTriggeredDialog& dialog) override
    {
        GetUserInterface().MessageBox(
            Format("%s\n\nHost: %s\nConnected: %s\nTriggered: %s\nResource: %s\nType: "
                   "%s\nRule: %s\nValues: %s",
                   dialog.strTitle.c_str(), dialog.strHost.c_str(), dialog.strConnected.c_str(),
                   dialog.strTriggered.c_str(), dialog.strResource.c_str(), dialog.strType.c_str(),
                   dialog.strRule.c_str(), dialog.strValues.c_str()),
            MB_OK | MB_ICONWARNING);
    }
};
} // namespace

// Reads the event under its lock, so every field comes from the same event.
CTriggeredDialog BuildTriggeredDialog(const CNotification& event)
{
    std::lock_guard lock(event.m_cs);
    CTriggeredDialog dialog;
    dialog.strTitle =
        Format("%s triggered on %s", event.m_strResourceType.c_str(), event.m_strHostName.c_str());
    dialog.strHost = Format("%s (%s)", event.m_strHostName.c_str(), event.m_strHostAddress.c_str());
    dialog.strConnected =
        Format("%s (%s)", event.m_strConnectDate.c_str(), event.m_strConnectTime.c_str());
    dialog.strTriggered =
        Format("%s (%s)", event.m_strTriggerDate.c_str(), event.m_strTriggerTime.c_str());
    dialog.strResource =
        Format("%s (index %d)", event.m_strResourceName.c_str(), event.m_nResourceIndex);
    dialog.strType = event.m_strResourceType;
    dialog.strRule = event.m_rule.m_strText;
    // A connection rule has no average, so only the current text is shown.
    dialog.strValues = event.m_rule.m_nKind == RK_CONNECTION
                           ? event.m_strCurrentText
                           : Format("Current: %s, Average: %s", event.m_strCurrentText.c_str(),
                                    event.m_strAverageText.c_str());
    return dialog;
}

void SetTriggeredDialogPresenter(ITriggeredDialogPresenter* pPresenter)
{
    // The caller keeps the presenter alive while it is installed; nullptr brings back the
    // message-box fallback.
    g_pPresenter = pPresenter;
}

ITriggeredDialogPresenter* GetTriggeredDialogPresenter()
{
    // The fallback is built on the first call and lives until exit.
    static CMessageBoxPresenter fallback;
    ITriggeredDialogPresenter* p = g_pPresenter.load();
    return p ? p : &fallback;
}

std::string BalloonTitle(const CNotification& event)
{
    std::lock_guard lock(event.m_cs);
    return Utf8Truncate(Format("Triggered event at %s (%s)", event.m_strTriggerDate.c_str(),
                               event.m_strTriggerTime.c_str()),
                        63);
}

std::string BalloonText(const CNotification& event)
{
    std::lock_guard lock(event.m_cs);
    return Utf8Truncate(Format("Host: %s (%s).\nResource: %s (index %d).\nRule: %s.",
                               event.m_strHostName.c_str(), event.m_strHostAddress.c_str(),
                               event.m_strResourceName.c_str(), event.m_nResourceIndex,
                               event.m_rule.m_strText.c_str()),
                        255);
}

// AudioType chooses the sound: 0 a WAV file, 1 a tone sweep lasting PCSpeakerDuration, 2 the
// TTSText spoken with the event's tags expanded. A failed play of any of them, or an unknown type,
// falls through to the single log line at the end and returns NW_SOUND_FAILED.
int32_t RunAudioNotification(const CNotification& event, IUserInterface& ui)
{
    const Settings& settings = GetSettings();
    std::string strError;
    switch (settings.AudioType.load())
    {
    case 0:
        if (sound::PlayWavFile(settings.WavFile.Get(), strError))
            return NW_OK;
        break;
    case 1:
        if (sound::PlayToneSweep(settings.PCSpeakerDuration.load(), strError))
            return NW_OK;
        break;
    case 2:
    {
        std::string strText = settings.TTSText.Get();
        ExpandTags(event, strText);
        sound::CPcm pcm;
        // A failed synthesis returns here with its own result and does not reach the common log
        // line.
        if (!sound::SynthesizeSpeech(strText, pcm, strError))
        {
            LogForHost(event, LOG_ERROR, "Audio notification failed: " + strError);
            ui.MessageBox("The text-to-speech engine (espeak-ng) is not installed on this system.",
                          MB_OK | MB_ICONERROR);
            return NW_SPEECH_FAILED;
        }
        if (sound::PlayPcm(pcm, strError))
            return NW_OK;
        break;
    }
    default:
        strError = Format("unknown audio type %d", settings.AudioType.load());
        break;
    }
    LogForHost(event, LOG_ERROR, "Audio notification could not be played: " + strError);
    return NW_SOUND_FAILED;
}

// The three outputs are independent and any of them may be on. The dialog presenter returns only
// when the dialog is closed, so this worker stays counted as running until then. The result is
// NW_OK whatever was shown.
int32_t RunVisualNotification(const CNotification& event, IUserInterface& ui)
{
    const Settings& settings = GetSettings();
    if (settings.DisplayBalloon)
        ui.Balloon(BalloonTitle(event), BalloonText(event), BalloonIcon::Warning,
                   kBalloonTimeoutMs);
    if (settings.FlashTray)
        ui.AnimateTray(kTrayAnimationMs);
    if (settings.DialogBox)
        GetTriggeredDialogPresenter()->ShowTriggeredDialog(BuildTriggeredDialog(event));
    return NW_OK;
}

int32_t RunEmailNotification(const CNotification& event, IUserInterface& ui,
                             uint32_t nSmtpTimeoutMs)
{
    const Settings& settings = GetSettings();
    std::string strSubject = settings.EmailSubject.Get();
    std::string strBody = settings.EmailBody.Get();
    ExpandTags(event, strSubject);
    ExpandTags(event, strBody);
    std::string strServer = settings.SMTPServer.Get();
    int nPort = settings.SMTPPort.load();

    smtp::CSMTPConnection connection;
    connection.SetTimeout(nSmtpTimeoutMs);
    connection.SetSecurity(settings.SMTPSecurity);
    if (!connection.Connect(strServer,
                            settings.SMTPLoginRequired ? smtp::AUTH_LOGIN : smtp::AUTH_NONE,
                            settings.SMTPLogin.Get(), settings.SMTPPassword.Get(), nPort))
    {
        LogForHost(event, LOG_ERROR,
                   Format("Email notification: %s", connection.GetLastErrorText().c_str()));
        ui.MessageBox(Format("Failed to connect to SMTP server (%s:%d).", strServer.c_str(), nPort),
                      MB_OK | MB_ICONERROR);
        // After a failed connect, no message is sent and no disconnect is tried.
        return NW_CONNECT;
    }
    smtp::CSMTPMessage message;
    message.SetMime(true);
    message.AddRecipients(event.Recipients());
    message.m_From = smtp::CSMTPAddress(kEmailSenderName, kEmailSenderAddress);
    message.m_strSubject = strSubject;
    message.AddTextBody(strBody);
    // A failed send still disconnects. A failed disconnect changes the result only when the send
    // succeeded, so NW_SEND outranks NW_DISCONNECT.
    int32_t nResult = NW_OK;
    if (!connection.SendMessage(message))
    {
        LogForHost(event, LOG_ERROR,
                   Format("Email notification: %s", connection.GetLastErrorText().c_str()));
        ui.MessageBox(Format("Failed to send email message through SMTP server (%s:%d).",
                             strServer.c_str(), nPort),
                      MB_OK | MB_ICONERROR);
        nResult = NW_SEND;
    }
    if (!connection.Disconnect())
    {
        ui.MessageBox(
            Format("Failed to disconnect from SMTP server (%s:%d).", strServer.c_str(), nPort),
            MB_OK | MB_ICONERROR);
        if (nResult == NW_OK)
            nResult = NW_DISCONNECT;
    }
    return nResult;
}
} // namespace qv
