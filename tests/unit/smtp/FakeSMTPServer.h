#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test
{
// A fake SMTP peer on a loopback socket that plays a script against one client: it says what
// the script says, when it says it, reads the client's lines and its message data, closes early
// or falls silent. What a real server will not do on demand.
class CFakeSMTPServer
{
public:
    struct CStep
    {
        enum Kind
        {
            SEND,    // send strText as it is
            PAUSE,   // wait nMs, so that what follows arrives in a read of its own
            EXPECT,  // read one line from the client
            DATA,    // read the message data up to and including "\r\n.\r\n"
            CLOSE,   // close the connection
            SILENCE, // say nothing until the client goes away
        };
        Kind kind;
        std::string strText;
        int nMs = 0;
    };
    static CStep Send(std::string strText) { return {CStep::SEND, std::move(strText)}; }
    static CStep Pause(int nMs) { return {CStep::PAUSE, {}, nMs}; }
    static CStep Expect() { return {CStep::EXPECT, {}}; }
    static CStep Data() { return {CStep::DATA, {}}; }
    static CStep Close() { return {CStep::CLOSE, {}}; }
    static CStep Silence() { return {CStep::SILENCE, {}}; }

    explicit CFakeSMTPServer(std::vector<CStep> arrScript);
    ~CFakeSMTPServer();
    CFakeSMTPServer(const CFakeSMTPServer&) = delete;
    CFakeSMTPServer& operator=(const CFakeSMTPServer&) = delete;

    int Port() const { return m_nPort; }
    // Waits (bounded) until the script has been played, then returns the client's lines without
    // their CRLF, and the raw message data.
    std::vector<std::string> Lines();
    std::string MessageData();

private:
    void Run();
    // Reads until strTerminator has arrived; false on close, error or the overall deadline.
    bool ReadUntil(int hClient, const std::string& strTerminator, std::string& strOut);

    std::vector<CStep> m_arrScript;
    int m_hListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_arrLines;
    std::string m_strData;
    std::string m_strPending;
    std::thread m_thread;
};
} // namespace qv::test
