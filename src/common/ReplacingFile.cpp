/*
 * Writes a new file through a temporary sibling: Open creates it with mkstemp, Write collects data
 * in a 64 KiB buffer, Flush empties it with write calls, and Commit syncs, closes and renames it
 * over the target, while Discard removes an uncommitted temporary.
 */
#include "common/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv
{
namespace
{
constexpr size_t kBufferBytes = 64 * 1024;
}

// Any write bit counts: mode 0444 is read-only, 0644 or 0464 is not, and a missing file gives
// false with bExists false.
bool IsReadOnlyFile(const std::string& strPath, bool& bExists)
{
    struct stat st = {};
    bExists = stat(strPath.c_str(), &st) == 0;
    return bExists && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

CReplacingFile::~CReplacingFile()
{
    Discard();
}

void CReplacingFile::Discard()
{
    if (m_nFd >= 0)
        close(m_nFd);
    m_nFd = -1;
    if (!m_strTemp.empty())
        unlink(m_strTemp.c_str());
    m_strTemp.clear();
}

int CReplacingFile::Open(const std::string& strPath)
{
    // Reopening abandons a temporary that was never committed.
    Discard();
    m_strPath = strPath;
    m_strBuffer.clear();
    m_bFailed = false;
    // Beside the target: a rename within one file system replaces it in one step.
    std::string strTemp = strPath + ".XXXXXX";
    m_nFd = mkstemp(strTemp.data());
    if (m_nFd < 0)
    {
        m_strLastError =
            strPath + ": cannot create a file beside it (" + std::strerror(errno) + ")";
        return -1;
    }
    m_strTemp = strTemp;
    struct stat st = {};
    // Only an existing target's permission bits are copied; for a new target mkstemp's own mode
    // stays.
    if (stat(strPath.c_str(), &st) == 0)
        fchmod(m_nFd, st.st_mode & 07777);
    return 0;
}

bool CReplacingFile::Flush()
{
    size_t nDone = 0;
    // Loops over short writes and retries EINTR; a write returning 0 is reported as EIO, and the
    // buffer is emptied even on failure.
    while (nDone < m_strBuffer.size())
    {
        ssize_t n = write(m_nFd, m_strBuffer.data() + nDone, m_strBuffer.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_strLastError = m_strPath + ": " + std::strerror(n < 0 ? errno : EIO);
            m_bFailed = true;
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    m_strBuffer.clear();
    return !m_bFailed;
}

bool CReplacingFile::Write(std::string_view strData)
{
    if (m_bFailed || m_nFd < 0)
        return false;
    m_strBuffer.append(strData);
    // Data reaches the descriptor only once the buffer holds 64 KiB or more, or at Commit.
    return m_strBuffer.size() < kBufferBytes || Flush();
}

int CReplacingFile::Commit()
{
    if (m_nFd < 0)
        return -2;
    bool bWritten = !m_bFailed && Flush();
    if (bWritten && fsync(m_nFd) != 0)
    {
        m_strLastError = m_strPath + ": " + std::strerror(errno);
        bWritten = false;
    }
    // A network file system may report a failed write only at close.
    if (close(m_nFd) != 0 && bWritten)
    {
        m_strLastError = m_strPath + ": " + std::strerror(errno);
        bWritten = false;
    }
    m_nFd = -1;
    if (!bWritten)
    {
        Discard();
        return -2;
    }
    if (rename(m_strTemp.c_str(), m_strPath.c_str()) != 0)
    {
        m_strLastError = m_strPath + ": " + std::strerror(errno);
        Discard();
        return -3;
    }
    m_strTemp.clear();
    return 0;
}
} // namespace qv
