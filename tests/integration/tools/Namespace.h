#pragma once

#include <cstdint>
#include <string>

namespace qv::test
{
// A TCP socket listening on address:port inside a network namespace (created on a thread that
// enters the namespace; the socket stays there). -1 on failure.
int ListenInNamespace(const std::string& strNamespace, const std::string& strAddress,
                      uint16_t nPort);

// Runs a shell command line made only of the test's own fixed words; returns its exit code and
// its standard output and error.
int RunCommand(const std::string& strCommand, std::string& strOutput);
} // namespace qv::test
