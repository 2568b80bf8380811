#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qv
{
// Message box styles and answers, with the values the rest of the program stores and compares.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class BalloonIcon
{
    None,
    Info,
    Warning,
    Error
};

// What worker threads ask of the user: message boxes (modal; the caller waits for the answer) and
// balloons (non-blocking). The windows, the console front end and tests each implement it.
class IUserInterface
{
public:
    virtual ~IUserInterface() = default;
    // Shows strText in a box captioned with the application title; returns the answer (IDOK ...).
    virtual int MessageBox(const std::string& strText, unsigned nType) = 0;
    virtual void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                         unsigned nTimeoutMs) = 0;
    // Flashes the tray icon for nDurationMs (0 stops a running animation); does not wait. Front
    // ends without a tray ignore it.
    virtual void AnimateTray(unsigned nDurationMs) { (void)nDurationMs; }
    // Whether a person sees the boxes and picks the answer. Front ends without a window answer
    // boxes themselves; a question whose answer changes the system is not put to them.
    virtual bool CanAsk() const { return true; }
};

// The process-wide user-interface service; never null (a console fallback writes to stderr).
IUserInterface& GetUserInterface();
void SetUserInterface(IUserInterface* pUi);

// Writes boxes and balloons to standard error and answers boxes with their default (OK / Yes).
class CConsoleUserInterface : public IUserInterface
{
public:
    int MessageBox(const std::string& strText, unsigned nType) override;
    void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                 unsigned nTimeoutMs) override;
    bool CanAsk() const override { return false; }
};

// Records every request; thread-safe. Boxes are answered with m_nAnswer.
class CRecordingUserInterface : public IUserInterface
{
public:
    struct CRequest
    {
        bool bBalloon = false;
        std::string strTitle;
        std::string strText;
        unsigned nType = 0;
        bool bTrayAnimation = false;
        unsigned nDurationMs = 0;
    };

    int MessageBox(const std::string& strText, unsigned nType) override;
    void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                 unsigned nTimeoutMs) override;
    void AnimateTray(unsigned nDurationMs) override;
    std::vector<CRequest> Requests() const;

    int m_nAnswer = IDOK;

private:
    mutable std::mutex m_mutex;
    std::vector<CRequest> m_arrRequests;
};
} // namespace qv
