#pragma once

#include <string>

namespace qv::tools
{
// Resolves a host for the tools that work on one IPv4 address: a dotted address is used
// unchanged, anything else is looked up and the first IPv4 address written as "%d.%d.%d.%d".
// Returns 0, or -1 when the name does not resolve.
int ResolveIPv4(const std::string& strHost, std::string& strAddress);

// "Failed to resolve IP address for host '%s'."
std::string ResolveFailedText(const std::string& strHost);
} // namespace qv::tools
