#include "smtp/SMTPConnection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>

#include "common/Base64.h"
#include "common/StringFormat.h"
#include "smtp/SMTPAuth.h"

namespace qv::smtp
{
namespace
{
constexpr size_t kInitialResponseBuffer = 256;
constexpr size_t kResponseBufferGrowth = 4096;
// A reply longer than this is not an SMTP reply; stop rather than grow without end.
constexpr size_t kMaxResponseSize = 1024 * 1024;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (ms.count() <= 0)
        return 0;
    return ms.count() > INT_MAX ? INT_MAX : static_cast<int>(ms.count());
}

// Waits for the socket to become ready for the events; 1 ready, 0 time-out, -1 error (errno).
int WaitForSocket(int hSocket, short nEvents, Clock::time_point deadline)
{
    for (;;)
    {
        pollfd fd = {hSocket, nEvents, 0};
        int nResult = poll(&fd, 1, RemainingMs(deadline));
        if (nResult < 0 && errno == EINTR)
            continue;
        return nResult < 0 ? -1 : (nResult == 0 ? 0 : 1);
    }
}

// RFC 5321 section 4.2.1: a reply is complete with a line whose code is not followed by "-".
bool IsCompleteReply(std::string_view data)
{
    if (data.size() < 2 || data.substr(data.size() - 2) != "\r\n")
        return false;
    std::string_view body = data.substr(0, data.size() - 2);
    size_t nStart = body.rfind("\r\n");
    std::string_view lastLine = nStart == std::string_view::npos ? body : body.substr(nStart + 2);
    return lastLine.size() < 4 || lastLine[3] != '-';
}

// The LOGIN mechanism's prompts are not fixed: servers send "Username:" and "Password:", or
// "User Name" and "Password" (some with a trailing NUL). A prompt is accepted when it names its
// step or says nothing, so that the password never answers a request for the user name.
bool IsLoginPrompt(const std::string& strBase64, const char* pszStep)
{
    std::string strPrompt;
    if (!Base64Decode(strBase64, strPrompt))
        return false;
    return strPrompt.empty() || ToLower(strPrompt).find(pszStep) != std::string::npos;
}

std::string LocalHostName()
{
    char szName[256] = {};
    if (gethostname(szName, sizeof(szName) - 1) != 0 || !szName[0])
        return "localhost";
    return szName;
}
} // namespace

CSMTPConnection::CSMTPConnection() = default;

CSMTPConnection::~CSMTPConnection()
{
    // No QUIT here: a destructor must not wait for a server.
    CloseSocket();
}

bool CSMTPConnection::OnSendProgress(size_t, size_t)
{
    return true;
}

void CSMTPConnection::OnError(const std::string&) {}

void CSMTPConnection::ReportError(const std::string& strError)
{
    // The first text of a failing operation names its cause; later ones name the step.
    if (m_strLastErrorText.empty())
        m_strLastErrorText = strError;
    OnError(strError);
}

void CSMTPConnection::CloseSocket()
{
    if (m_hSocket >= 0)
    {
        close(m_hSocket);
        m_hSocket = -1;
    }
}

bool CSMTPConnection::Send(const std::string& strData)
{
    if (m_hSocket < 0)
    {
        m_nLastError = ENOTCONN;
        return false;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    size_t nOffset = 0;
    while (nOffset < strData.size())
    {
        ssize_t nSent =
            send(m_hSocket, strData.data() + nOffset, strData.size() - nOffset, MSG_NOSIGNAL);
        if (nSent > 0)
        {
            nOffset += static_cast<size_t>(nSent);
            continue;
        }
        if (nSent < 0 && errno == EINTR)
            continue;
        if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            int nReady = WaitForSocket(m_hSocket, POLLOUT, deadline);
            if (nReady > 0)
                continue;
            m_nLastError = nReady == 0 ? SMTP_ERROR_TIMED_OUT : errno;
            return false;
        }
        m_nLastError = nSent < 0 ? errno : EPIPE;
        return false;
    }
    return true;
}

bool CSMTPConnection::ReadCommandResponse(int nExpectedCode)
{
    std::vector<char> buffer(kInitialResponseBuffer);
    return ReadResponse(buffer, nExpectedCode);
}

bool CSMTPConnection::ReadResponse(std::vector<char>& buffer, int nExpectedCode)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    size_t nReceived = 0;
    auto received = [&] { return std::string(buffer.data(), nReceived); };
    for (;;)
    {
        if (m_hSocket < 0)
        {
            m_nLastError = ENOTCONN;
            m_strLastResponse.clear();
            return false;
        }
        int nReady = WaitForSocket(m_hSocket, POLLIN, deadline);
        if (nReady < 0)
        {
            m_nLastError = errno;
            m_strLastResponse = received();
            return false;
        }
        if (nReady == 0)
        {
            m_nLastError = SMTP_ERROR_TIMED_OUT;
            m_strLastResponse = received();
            ReportError(
                "CSMTPConnection::ReadResponse, Timed Out waiting for response from SMTP server");
            return false;
        }
        if (buffer.size() - nReceived <= 1)
        {
            if (buffer.size() >= kMaxResponseSize)
            {
                m_nLastError = EMSGSIZE;
                m_strLastResponse = received();
                ReportError("CSMTPConnection::ReadResponse, The response from the SMTP server is "
                            "too long");
                return false;
            }
            buffer.resize(buffer.size() + kResponseBufferGrowth);
        }
        ssize_t nRead =
            recv(m_hSocket, buffer.data() + nReceived, buffer.size() - nReceived - 1, 0);
        if (nRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (nRead <= 0)
        {
            // 0: the server closed the connection.
            m_nLastError = nRead < 0 ? errno : ECONNRESET;
            m_strLastResponse = received();
            return false;
        }
        nReceived += static_cast<size_t>(nRead);
        if (IsCompleteReply(std::string_view(buffer.data(), nReceived)))
            break;
    }

    m_strLastResponse = received();
    // Any line may carry the expected code; a server may put a notice line before it.
    std::string_view data = m_strLastResponse;
    bool bFound = false;
    for (size_t nStart = 0; nStart < data.size() && !bFound;)
    {
        size_t nEnd = data.find("\r\n", nStart);
        std::string_view line = data.substr(nStart, nEnd - nStart);
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])))
        {
            m_nLastResponseCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            bFound = m_nLastResponseCode == nExpectedCode;
        }
        else
            m_nLastResponseCode = 0;
        nStart = nEnd + 2;
    }
    if (!bFound)
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        return false;
    }
    return true;
}

std::string CSMTPConnection::ResponseText() const
{
    std::string_view text = m_strLastResponse;
    text = text.size() > 4 ? text.substr(4) : std::string_view();
    size_t nEnd = text.find("\r\n");
    return std::string(text.substr(0, nEnd));
}

bool CSMTPConnection::ConnectSocket(const std::string& strServer, int nPort,
                                    const std::string& strLocal)
{
    auto failed = [&]
    {
        CloseSocket();
        if (strLocal.empty())
            ReportError(Format("CSMTPConnection::Connect, Could not connect to the SMTP server %s "
                               "on port %d, GetLastError returns: %d",
                               strServer.c_str(), nPort, m_nLastError));
        else
            ReportError(Format("CSMTPConnection::Connect, Could not connect to the SMTP server %s "
                               "on port %d from LocalAddress:%s, GetLastError returns: %d",
                               strServer.c_str(), nPort, strLocal.c_str(), m_nLastError));
        return false;
    };

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* pServer = nullptr;
    std::string strPort = std::to_string(nPort);
    int nResult = getaddrinfo(strServer.c_str(), strPort.c_str(), &hints, &pServer);
    if (nResult != 0)
    {
        m_nLastError = nResult == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return failed();
    }

    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    bool bConnected = false;
    for (addrinfo* pAddr = pServer; pAddr && !bConnected; pAddr = pAddr->ai_next)
    {
        CloseSocket();
        m_hSocket = socket(pAddr->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_hSocket < 0)
        {
            m_nLastError = errno;
            freeaddrinfo(pServer);
            ReportError(Format("CSMTPConnection::Connect, Failed to create client socket, "
                               "GetLastError returns: %d\n",
                               m_nLastError));
            return false;
        }
        if (!strLocal.empty())
        {
            addrinfo localHints = {};
            localHints.ai_family = pAddr->ai_family;
            localHints.ai_socktype = SOCK_STREAM;
            localHints.ai_flags = AI_PASSIVE;
            addrinfo* pLocal = nullptr;
            nResult = getaddrinfo(strLocal.c_str(), nullptr, &localHints, &pLocal);
            if (nResult != 0)
            {
                m_nLastError = nResult == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
                continue;
            }
            int nBind = bind(m_hSocket, pLocal->ai_addr, pLocal->ai_addrlen);
            m_nLastError = errno;
            freeaddrinfo(pLocal);
            if (nBind != 0)
                continue;
        }
        if (connect(m_hSocket, pAddr->ai_addr, pAddr->ai_addrlen) == 0)
        {
            bConnected = true;
            break;
        }
        if (errno != EINPROGRESS)
        {
            m_nLastError = errno;
            continue;
        }
        int nReady = WaitForSocket(m_hSocket, POLLOUT, deadline);
        if (nReady <= 0)
        {
            m_nLastError = nReady == 0 ? SMTP_ERROR_TIMED_OUT : errno;
            continue;
        }
        int nError = 0;
        socklen_t nLen = sizeof(nError);
        if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
            nError = errno;
        if (nError == 0)
            bConnected = true;
        else
            m_nLastError = nError;
    }
    freeaddrinfo(pServer);
    return bConnected ? true : failed();
}

bool CSMTPConnection::Connect(const std::string& strServer, int nMethod, const std::string& strUser,
                              const std::string& strPassword, int nPort,
                              const std::string& strLocalAddress)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    if (m_hSocket >= 0 || m_bConnected)
    {
        CloseSocket();
        m_bConnected = false;
    }

    std::string strHelo = m_strHeloHost == "auto" ? LocalHostName() : m_strHeloHost;
    // Refused before anything is sent: these texts go into commands in clear.
    std::string strBad;
    if (nMethod < AUTH_NONE || nMethod > AUTH_LOGIN_PLAIN)
        strBad = Format("Unknown authentication method %d", nMethod);
    else if (strHelo.empty() || HasLineBreakOrNul(strHelo) ||
             strHelo.find_first_of(" \t") != std::string::npos)
        strBad = "The HELO host name is empty or contains white space, a line break or NUL";
    else if (nMethod == AUTH_LOGIN_PLAIN &&
             (HasLineBreakOrNul(strUser) || HasLineBreakOrNul(strPassword)))
        strBad = "The user name or password contains a line break or NUL character";
    if (!strBad.empty())
    {
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::Connect, " + strBad);
        return false;
    }

    if (!ConnectSocket(strServer, nPort, strLocalAddress))
        return false;
    m_bConnected = true;

    // Only a server that answered with an unexpected reply is still listening for QUIT.
    auto abandon = [&]
    {
        int nError = m_nLastError;
        CloseConnection(nError == SMTP_ERROR_UNEXPECTED_REPLY);
        m_nLastError = nError;
        return false;
    };
    if (!ReadCommandResponse(220))
    {
        ReportError("CSMTPConnection::Connect, An unexpected SMTP login response was received");
        return abandon();
    }
    m_strHeloHostUsed = strHelo;
    bool bOk = nMethod == AUTH_NONE ? ConnectSMTP() : ConnectESMTP(nMethod, strUser, strPassword);
    if (!bOk)
    {
        ReportError("CSMTPConnection::Connect, An unexpected HELO/EHLO response was received");
        return abandon();
    }
    return true;
}

bool CSMTPConnection::ConnectSMTP()
{
    if (!Send(Format("HELO %s\r\n", m_strHeloHostUsed.c_str())))
    {
        ReportError("CSMTPConnection::ConnectSMTP, An unexpected error occurred while sending the "
                    "HELO command");
        return false;
    }
    return ReadCommandResponse(250);
}

bool CSMTPConnection::ConnectESMTP(int nMethod, const std::string& strUser,
                                   const std::string& strPassword)
{
    if (!Send(Format("EHLO %s\r\n", m_strHeloHostUsed.c_str())))
    {
        ReportError("CSMTPConnection::ConnectESMTP, An unexpected error occurred while sending "
                    "the EHLO command");
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        ReportError("CSMTPConnection::ConnectESMTP, An unexpected response was received occurred "
                    "while sending the EHLO command");
        return false;
    }
    switch (nMethod)
    {
    case AUTH_CRAM_MD5:
        return CramLogin(strUser, strPassword);
    case AUTH_LOGIN:
        return AuthLogin(strUser, strPassword);
    case AUTH_LOGIN_PLAIN:
        return AuthLoginPlain(strUser, strPassword);
    default:
        return true;
    }
}

bool CSMTPConnection::AuthLogin(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH LOGIN\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN");
        return false;
    }
    if (!IsLoginPrompt(ResponseText(), "user"))
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::AuthLogin, An unexpected request received when expecting "
                    "username request");
        return false;
    }
    if (!Send(Base64Encode(strUser) + "\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "username");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLogin, Server did not respond correctly to AUTH LOGIN "
                    "username field");
        return false;
    }
    if (!IsLoginPrompt(ResponseText(), "pass"))
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::AuthLogin, An unexpected request received when expecting "
                    "password request");
        return false;
    }
    if (!Send(Base64Encode(strPassword) + "\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "password");
        return false;
    }
    if (!ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::AuthLogin, AUTH LOGIN authentication was unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::CramLogin(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH CRAM-MD5\r\n"))
    {
        ReportError("CSMTPConnection::CramLogin, An unexpected error occurred while sending the "
                    "AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::CramLogin, Server does not support AUTH CRAM-MD5");
        return false;
    }
    std::string strChallenge;
    std::string strDigest;
    if (Base64Decode(ResponseText(), strChallenge))
        strDigest = HmacMd5Hex(strPassword, strChallenge);
    if (strDigest.empty())
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::CramLogin, An unexpected request received when expecting "
                    "the challenge");
        return false;
    }
    if (!Send(Base64Encode(strUser + " " + strDigest) + "\r\n"))
    {
        ReportError("CSMTPConnection::CramLogin, An unexpected error occurred while sending the "
                    "digest");
        return false;
    }
    if (!ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::CramLogin, AUTH CRAM-MD5 authentication was unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::AuthLoginPlain(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH LOGIN PLAIN\r\n"))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending "
                    "the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, Server does not support AUTH LOGIN PLAIN");
        return false;
    }
    // Without the prompt nothing is sent, and no reply would come to wait for.
    auto prompted = [&](const char* pszPrompt)
    {
        if (ResponseText() == pszPrompt)
            return true;
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        return false;
    };
    if (!prompted("Username:") || !Send(strUser + "\r\n") || !ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, Server did not response correctly to AUTH "
                    "LOGIN PLAIN username field");
        return false;
    }
    if (!prompted("Password:") || !Send(strPassword + "\r\n") || !ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, AUTH LOGIN PLAIN authentication was "
                    "unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::SendRCPTForRecipient(const CSMTPAddress& recipient)
{
    if (!Send(Format("RCPT TO:<%s>\r\n", recipient.m_strEmailAddress.c_str())))
    {
        ReportError(Format("CSMTPConnection::SendRCPTForRecipient, Failed in call to send RCPT "
                           "command, GetLastError returns: %d",
                           m_nLastError));
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        ReportError(
            "CSMTPConnection::SendRCPTForRecipient, An unexpected RCPT response was received");
        return false;
    }
    return true;
}

void CSMTPConnection::CollectBodyPart(const CSMTPBodyPart& part, CDotStuffer& stuffer,
                                      std::vector<CDataPiece>& arrPieces)
{
    arrPieces.push_back({stuffer.Feed(part.GetHeader()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts "
                         "header, GetLastError returns: %d"});
    arrPieces.push_back({stuffer.Feed(part.GetBody()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts body, "
                         "GetLastError returns: %d"});
    for (size_t i = 0; i < part.GetNumberOfChildren(); ++i)
        CollectBodyPart(*part.GetChild(i), stuffer, arrPieces);
    arrPieces.push_back({stuffer.Feed(part.GetFooter()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts "
                         "footer, GetLastError returns: %d"});
}

void CSMTPConnection::ResetTransaction()
{
    // Only a server that answered still holds the open transaction; RSET (RFC 5321 4.1.1.5)
    // ends it so that the next message on this session is not refused as a nested MAIL.
    if (m_nLastError != SMTP_ERROR_UNEXPECTED_REPLY)
        return;
    std::string strResponse = m_strLastResponse;
    int nCode = m_nLastResponseCode;
    if (Send("RSET\r\n"))
        ReadCommandResponse(250);
    m_strLastResponse = strResponse;
    m_nLastResponseCode = nCode;
    m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
}

bool CSMTPConnection::SendMessage(const CSMTPMessage& message)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    if (!m_bConnected)
    {
        m_nLastError = ENOTCONN;
        ReportError("CSMTPConnection::SendMessage, Not connected to an SMTP server");
        return false;
    }
    // Refused before anything is sent: a line break in a header text or an envelope address
    // would let it add header lines or SMTP commands.
    std::string strInvalid = message.Validate();
    if (!strInvalid.empty())
    {
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, The message was not sent: " + strInvalid);
        return false;
    }

    if (!Send(Format("MAIL FROM:<%s>\r\n", message.m_From.m_strEmailAddress.c_str())))
    {
        ReportError(Format("CSMTPConnection::SendMessage, Failed in call to send MAIL command, "
                           "GetLastError returns: %d",
                           m_nLastError));
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, An unexpected MAIL response was received");
        return false;
    }
    for (const auto* pList : {&message.m_arrTo, &message.m_arrCc, &message.m_arrBcc})
        for (const CSMTPAddress& recipient : *pList)
            if (!SendRCPTForRecipient(recipient))
            {
                ResetTransaction();
                return false;
            }

    if (!Send("DATA\r\n") || !ReadCommandResponse(354))
    {
        ResetTransaction();
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, An unexpected DATA response was received");
        return false;
    }

    CDotStuffer stuffer;
    std::vector<CDataPiece> arrPieces;
    arrPieces.push_back({stuffer.Feed(message.GetHeader()),
                         "CSMTPConnection::SendMessage, Failed in call to send the header, "
                         "GetLastError returns: %d"});
    arrPieces.push_back({stuffer.Feed("\r\n"),
                         "CSMTPConnection::SendMessage, Failed in call to send the header / body "
                         "separator, GetLastError returns: %d"});
    CollectBodyPart(message.m_RootPart, stuffer, arrPieces);
    arrPieces.push_back({stuffer.Finish() + "\r\n.\r\n",
                         "CSMTPConnection::SendMessage, Failed in call to send end of message "
                         "indicator, GetLastError returns: %d"});

    size_t nTotal = 0;
    for (const CDataPiece& piece : arrPieces)
        nTotal += piece.strData.size();
    size_t nSent = 0;
    for (const CDataPiece& piece : arrPieces)
    {
        if (!Send(piece.strData))
        {
            ReportError(Format(piece.pszError, m_nLastError));
            return false;
        }
        nSent += piece.strData.size();
        if (!OnSendProgress(nSent, nTotal))
        {
            // The data cannot be taken back: only closing the connection stops the message.
            m_nLastError = ECANCELED;
            ReportError("CSMTPConnection::SendMessage, Sending of the message was cancelled");
            CloseConnection(false);
            return false;
        }
    }
    if (!ReadCommandResponse(250))
    {
        ReportError(
            "CSMTPConnection::SendMessage, An unexpected end of message response was received");
        return false;
    }
    return true;
}

bool CSMTPConnection::Disconnect(bool bGracefully)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    return CloseConnection(bGracefully);
}

bool CSMTPConnection::CloseConnection(bool bGracefully)
{
    bool bSuccess = false;
    if (!m_bConnected)
    {
        ReportError("CSMTPConnection::Disconnect, Already disconnected from SMTP server, doing "
                    "nothing");
    }
    else if (bGracefully)
    {
        bool bSent = Send("QUIT\r\n");
        if (!bSent)
            ReportError(Format("CSMTPConnection::Disconnect, Failed in call to send QUIT command, "
                               "GetLastError returns: %d",
                               m_nLastError));
        if (ReadCommandResponse(221))
            bSuccess = bSent;
        else
        {
            m_nLastError = SMTP_ERROR_BAD_REPLY;
            ReportError("CSMTPConnection::Disconnect, An unexpected QUIT response was received");
        }
    }
    m_bConnected = false;
    CloseSocket();
    return bSuccess;
}
} // namespace qv::smtp
