#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test
{
// The rows of a tab-separated file as Python's csv module reads them (delimiter '\t', the
// default quoting), cell by cell as UTF-8 bytes. Empty, with strError set, when Python failed.
std::vector<std::vector<std::string>> ReadTabFileWithPython(const std::filesystem::path& path,
                                                            std::string& strError);
} // namespace qv::test
