/*
 * A temporary folder's lifetime and whole-file binary read and write for the tests, each throwing
 * std::runtime_error when the file system refuses.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test
{
CTempDir::CTempDir()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and then
    // kept as the path.
    if (!mkdtemp(strTemplate.data()))
        throw std::runtime_error("mkdtemp failed for " + strTemplate);
    m_path = strTemplate;
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& strContent)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out << strContent;
}
} // namespace qv::test
