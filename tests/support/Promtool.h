#pragma once

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace qv::test
{
// Runs `promtool check metrics` on a page in the classic text format; returns its exit code
// (-1 when it could not run) and its output (problems found, one per line).
inline int PromtoolCheckMetrics(const std::string& strPage, std::string& strOutput)
{
    CTempDir dir;
    WriteFile(dir / "page.txt", strPage);
    std::string strCommand = "promtool check metrics < '" + (dir / "page.txt").string() + "' 2>&1";
    FILE* p = popen(strCommand.c_str(), "r");
    if (!p)
        return -1;
    char buffer[4096];
    strOutput.clear();
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;)
        strOutput.append(buffer, n);
    int nStatus = pclose(p);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
} // namespace qv::test
