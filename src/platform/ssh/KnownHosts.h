#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::ssh
{
// A line of a known_hosts file that names a host.
struct CKnownHostLine
{
    int nLine = 0;          // 1-based
    std::string strKeyType; // "ssh-ed25519", ...
};

// The lines of a known_hosts text (OpenSSH format) that name strHost at nPort: plain names
// ("host", "[host]:port" for another port than 22), patterns with '*' and '?', and hashed names
// ("|1|salt|hash"). Marker lines (@cert-authority, @revoked) and comments are skipped. Used to say
// where the key that refused a connection is recorded.
std::vector<CKnownHostLine> FindKnownHostLines(std::string_view strText, const std::string& strHost,
                                               int nPort);
} // namespace qv::ssh
