#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <chrono>

#include "smtp/MimeEncoding.h"
#include "smtp/MimeMessage.h"

struct ssl_ctx_st;
struct ssl_st;

namespace qv::smtp
{
// Authentication methods of Connect; the program uses AUTH_NONE and AUTH_LOGIN.
enum SMTPAuthMethod
{
    AUTH_NONE = 0,       // HELO, no authentication
    AUTH_CRAM_MD5 = 1,   // EHLO, AUTH CRAM-MD5 (RFC 2195)
    AUTH_LOGIN = 2,      // EHLO, AUTH LOGIN with base64 user name and password
    AUTH_LOGIN_PLAIN = 3 // EHLO, AUTH LOGIN PLAIN with user name and password in clear
};

// How the session is protected, the values of the SMTPSecurity setting.
enum SMTPSecurity
{
    SMTP_SECURITY_NONE = 0,         // plain text throughout, AUTH in clear allowed
    SMTP_STARTTLS_WHEN_OFFERED = 1, // STARTTLS when the EHLO reply offers it; no AUTH in clear
    SMTP_STARTTLS_REQUIRED = 2,     // STARTTLS or no session
    SMTP_TLS = 3                    // TLS from the first byte (usually port 465)
};

// Last-error codes beside the socket's errno values (ECANCELED after Abort).
constexpr int SMTP_ERROR_TIMED_OUT = 10060;
constexpr int SMTP_ERROR_UNEXPECTED_REPLY = 10043;
constexpr int SMTP_ERROR_BAD_REPLY = 22;
// The TLS handshake failed (certificate, host name, protocol version) or TLS broke later.
constexpr int SMTP_ERROR_TLS = 10500;
// The chosen security cannot be had from this server (no STARTTLS, AUTH would go in clear).
constexpr int SMTP_ERROR_INSECURE = 10501;

// An SMTP client session: Connect (greeting, HELO/EHLO, STARTTLS or TLS from the start,
// authentication), any number of SendMessage, Disconnect. No pipelining, no retry. Used by one
// thread at a time, except Abort, which any thread may call. Every failure returns false; its
// diagnostic text goes to OnError and stays in GetLastErrorText, its code in GetLastError.
class CSMTPConnection
{
public:
    CSMTPConnection();
    virtual ~CSMTPConnection();
    CSMTPConnection(const CSMTPConnection&) = delete;
    CSMTPConnection& operator=(const CSMTPConnection&) = delete;

    // strLocalAddress empty: no local bind.
    bool Connect(const std::string& strServer, int nMethod = AUTH_NONE,
                 const std::string& strUser = "", const std::string& strPassword = "",
                 int nPort = 25, const std::string& strLocalAddress = "");
    bool SendMessage(const CSMTPMessage& message);
    // Sends QUIT when connected and bGracefully; closes the socket in every case. True only
    // when QUIT was sent and answered with 221.
    bool Disconnect(bool bGracefully = true);

    // Ends the wait of the thread using this object at once (from any thread); that operation
    // and every later one fail with ECANCELED. An aborted object stays aborted.
    void Abort();

    // SMTPSecurity; SMTP_SECURITY_NONE until set, as the plain protocol needs no certificate.
    void SetSecurity(int nSecurity) { m_nSecurity = nSecurity; }
    int GetSecurity() const { return m_nSecurity; }
    // True while the session runs over TLS.
    bool IsEncrypted() const { return m_pSsl != nullptr && m_bConnected; }

    bool IsConnected() const { return m_bConnected; }
    const std::string& GetLastCommandResponse() const { return m_strLastResponse; }
    int GetLastCommandResponseCode() const { return m_nLastResponseCode; }
    int GetLastError() const { return m_nLastError; }
    const std::string& GetLastErrorText() const { return m_strLastErrorText; }

    // Milliseconds to wait for each reply (and for the connection and each send).
    void SetTimeout(uint32_t nTimeout) { m_nTimeout = nTimeout; }
    uint32_t GetTimeout() const { return m_nTimeout; }
    // Name sent with HELO/EHLO; "auto" means this computer's name.
    void SetHeloHostname(const std::string& strHost) { m_strHeloHost = strHost; }
    const std::string& GetHeloHostname() const { return m_strHeloHost; }

protected:
    // Called while the message data goes out with the bytes sent so far and the total; false
    // stops the message.
    virtual bool OnSendProgress(size_t nSent, size_t nTotal);
    // Reads one reply; true when one of its lines carries nExpectedCode.
    virtual bool ReadCommandResponse(int nExpectedCode);
    // Reads until a complete reply is in buffer (grown as needed) and checks its code.
    virtual bool ReadResponse(std::vector<char>& buffer, int nExpectedCode);
    // Receives every diagnostic text; does nothing by default.
    virtual void OnError(const std::string& strError);

private:
    bool ConnectSocket(const std::string& strServer, int nPort, const std::string& strLocal);
    bool ConnectSMTP();
    bool ConnectESMTP(int nMethod, const std::string& strUser, const std::string& strPassword);
    bool SendEhlo();
    // STARTTLS as the security setting asks, after the first EHLO; false ends the session.
    bool NegotiateStartTls(int nMethod);
    // The TLS handshake on the connected socket, verifying the certificate and the server name.
    bool StartTls();
    // Waits until the socket is ready for nEvents: 1 ready, 0 time-out, -1 error (errno), -2
    // aborted.
    int WaitForSocket(short nEvents, std::chrono::steady_clock::time_point deadline);
    // One send or receive on the socket or through TLS: bytes moved, 0 for a closed connection,
    // -1 for an error (m_nLastError set), -2 when the socket must first be ready for nWait.
    long RawSend(const char* pData, size_t nSize, short& nWait);
    long RawReceive(char* pData, size_t nSize, short& nWait);
    // The text of the TLS library's error queue, emptied.
    std::string TlsErrorText();
    bool AuthLogin(const std::string& strUser, const std::string& strPassword);
    bool CramLogin(const std::string& strUser, const std::string& strPassword);
    bool AuthLoginPlain(const std::string& strUser, const std::string& strPassword);
    bool SendRCPTForRecipient(const CSMTPAddress& recipient);
    void ResetTransaction();
    struct CDataPiece
    {
        std::string strData;
        const char* pszError;
    };
    void CollectBodyPart(const CSMTPBodyPart& part, CDotStuffer& stuffer,
                         std::vector<CDataPiece>& arrPieces);
    // Sends all of the data or fails with errno (or the time-out code) in m_nLastError.
    bool Send(const std::string& strData);
    // The text of the last reply after its code and separator.
    std::string ResponseText() const;
    void ReportError(const std::string& strError);
    void CloseSocket();
    // Disconnect without clearing the error of the operation that calls it.
    bool CloseConnection(bool bGracefully);

    int m_hSocket = -1;
    int m_hAbort = -1; // eventfd, readable once Abort was called
    std::atomic<bool> m_bAborted{false};
    int m_nSecurity = SMTP_SECURITY_NONE;
    ssl_ctx_st* m_pSslContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    std::string m_strServer;
    int m_nPort = 0;
    bool m_bStartTlsOffered = false;
    bool m_bConnected = false;
    std::string m_strLastResponse;
    std::string m_strHeloHost = "auto";
    std::string m_strHeloHostUsed;
    uint32_t m_nTimeout = 60000;
    int m_nLastResponseCode = 0;
    int m_nLastError = 0;
    std::string m_strLastErrorText;
};
} // namespace qv::smtp
