#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace qv::update
{
// Where the program's web script lives. The base address is a setting; tests point it at a
// loopback server.
struct CServerConfig
{
    std::string strBase = "https://www.quorvane.net";
    std::string strScriptPath = "/cgi-bin/pwxp.cgi";
    long nTimeoutMs = 30000; // whole request, connect included
};

inline constexpr const char* kProtocol = "1.0";
// Why a request counts as failed when the server answered outside 200..299.
inline constexpr const char* kServerStatusText = "The server answered with status %ld.";

struct CHttpReply
{
    long nStatus = 0;
    std::string strBody;
};

// POSTs a form-encoded body to the script. Returns 0 with the reply (any status), or -1 when
// no client could be set up, -2 when the request failed or *pAbort was set (strError says why).
int PostForm(const CServerConfig& config, const std::string& strBody, CHttpReply& reply,
             std::string& strError, const std::atomic<bool>* pAbort = nullptr);

// Percent-encodes a form value (RFC 3986 unreserved characters stay as they are).
std::string UrlEncode(std::string_view strValue);

// Whether the workstation has a network connection: an interface other than loopback is up and
// running with an IPv4 or IPv6 address.
bool IsInternetConnected();
} // namespace qv::update
