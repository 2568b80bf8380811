#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv
{
// The rule by which saving refuses a target with "%s is read only." before asking anything: the
// file exists and nobody may write it (no write bit set). bExists tells whether it exists.
bool IsReadOnlyFile(const std::string& strPath, bool& bExists);

// A file written beside its target and renamed over it at Commit, so that a failed write (a full
// disk, a cut connection to a network share) keeps the file that was there. The new file takes
// the old one's mode. Not thread-safe.
class CReplacingFile
{
public:
    CReplacingFile() = default;
    // Removes a temporary file that was not committed.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    // Creates the temporary file in the target's folder. 0, or -1 (GetLastError says why).
    int Open(const std::string& strPath);
    // Buffered; false once any write has failed (the later ones then do nothing).
    bool Write(std::string_view strData);
    // Flushes, syncs and renames the file over the target. 0; -2 a write failed; -3 the rename
    // failed. Either failure removes the temporary file and leaves the target as it was.
    int Commit();

    const std::string& GetLastError() const { return m_strLastError; }

private:
    bool Flush();
    void Discard();

    std::string m_strPath;
    std::string m_strTemp;
    std::string m_strBuffer;
    std::string m_strLastError;
    int m_nFd = -1;
    bool m_bFailed = false;
};
} // namespace qv
