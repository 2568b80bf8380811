#pragma once

#include <string>

#include "common/UserInterface.h"
#include "notify/Notification.h"

namespace qv
{
// The fields of the "Resource Triggered" dialog for one event.
struct CTriggeredDialog
{
    std::string strTitle;     // "%s triggered on %s"
    std::string strHost;      // "name (address)"
    std::string strConnected; // "date (time)"
    std::string strTriggered;
    std::string strResource; // "name (index %d)"
    std::string strType;
    std::string strRule;
    std::string strValues; // "Current: %s, Average: %s"; the current text only for a connection
};
CTriggeredDialog BuildTriggeredDialog(const CNotification& event);

// Shows the "Resource Triggered" dialog modally and returns when it was closed. The windows
// install theirs; without one the dialog's fields go to the user-interface service as one
// message box.
class ITriggeredDialogPresenter
{
public:
    virtual ~ITriggeredDialogPresenter() = default;
    virtual void ShowTriggeredDialog(const CTriggeredDialog& dialog) = 0;
};
void SetTriggeredDialogPresenter(ITriggeredDialogPresenter* pPresenter);
ITriggeredDialogPresenter* GetTriggeredDialogPresenter();

// The balloon's title and text, cut to what the tray accepts (63 and 255 bytes).
std::string BalloonTitle(const CNotification& event);
std::string BalloonText(const CNotification& event);
inline constexpr unsigned kBalloonTimeoutMs = 10000;
inline constexpr unsigned kTrayAnimationMs = 30000;

// Fixed sender of the notification e-mails.
inline constexpr const char* kEmailSenderName = "Quorvane";
inline constexpr const char* kEmailSenderAddress = "quorvane@localhost";

// Worker results.
enum NotificationWorkerResult : int32_t
{
    NW_OK = 0,
    NW_SOUND_FAILED = -1,  // audio: no device or the file could not be played (logged)
    NW_SPEECH_FAILED = -2, // audio: the speech engine could not start (message box)
    NW_CONNECT = -3,       // e-mail: connecting to the server failed (message box)
    NW_SEND = -4,          // e-mail: sending failed (message box)
    NW_DISCONNECT = -5,    // e-mail: QUIT failed (message box)
};

// The workers' bodies, run on their own threads by the dispatcher; each reads only its copy of
// the event and the settings. The e-mail worker's replies wait at most nSmtpTimeoutMs each.
int32_t RunAudioNotification(const CNotification& event, IUserInterface& ui);
int32_t RunVisualNotification(const CNotification& event, IUserInterface& ui);
int32_t RunEmailNotification(const CNotification& event, IUserInterface& ui,
                             uint32_t nSmtpTimeoutMs = 60000);
} // namespace qv
