/*
 * Saves and loads a spool of pending log rows as a text file and prepares the folder that holds
 * it. WriteSpool writes a header, length-prefixed texts and row lines, and ends them with a hash
 * line over everything before it. It writes to a temporary file, syncs it and renames it over the
 * target. ReadSpool reads the whole file, checks the header, the hash, the table name, the counts
 * and that no bytes are left over, and returns 1 when there is no file. SetSpoolAside moves a
 * damaged file to a name stamped with the UTC time. PrepareSpoolFolder creates the folder path and
 * keeps its rights owner-only.
 */
#include "dblog/LogSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qv::dblog
{
namespace
{
constexpr const char* kMagic = "QVSPOOL1\n";
// A spool holds a backlog of hours at most; a file beyond this is not one of ours.
constexpr off_t kMaxSpoolBytes = off_t(1) << 30;

// A 64-bit hash over the bytes, used as the file's checksum to detect damage.
uint64_t Fnv1a(const std::string& str)
{
    uint64_t nHash = 14695981039346656037ULL;
    for (unsigned char c : str)
    {
        nHash ^= c;
        nHash *= 1099511628211ULL;
    }
    return nHash;
}

void PutText(std::string& strOut, const std::string& strText)
{
    // The length prefix lets a text hold newlines and colons. For example, "a:b" is written as
    // "3:a:b" and a newline.
    strOut += std::to_string(strText.size());
    strOut += ':';
    strOut += strText;
    strOut += '\n';
}

// Reads the file's fields in order; every step fails on anything unexpected.
class CReader
{
public:
    explicit CReader(const std::string& str) : m_str(str) {}
    // A field must be non-empty and at most 20 characters, enough for "-9223372036854775808".
    // strtoll sets errno on overflow, and a leftover character makes pEnd point at something other
    // than the terminator.
    bool Number(int64_t& nValue, char chEnd)
    {
        size_t nEnd = m_str.find(chEnd, m_nPos);
        if (nEnd == std::string::npos || nEnd == m_nPos || nEnd - m_nPos > 20)
            return false;
        const std::string strDigits = m_str.substr(m_nPos, nEnd - m_nPos);
        char* pEnd = nullptr;
        errno = 0;
        long long n = std::strtoll(strDigits.c_str(), &pEnd, 10);
        if (errno != 0 || *pEnd != '\0')
            return false;
        nValue = n;
        m_nPos = nEnd + 1;
        return true;
    }
    bool Text(std::string& strText)
    {
        int64_t nLen = 0;
        // The length must be below what remains, so that the newline after the text is inside the
        // buffer too. Example: with 5 bytes left, a length of 4 leaves the newline at the fifth
        // byte.
        if (!Number(nLen, ':') || nLen < 0 || static_cast<uint64_t>(nLen) >= m_str.size() - m_nPos)
            return false;
        strText = m_str.substr(m_nPos, static_cast<size_t>(nLen));
        m_nPos += static_cast<size_t>(nLen);
        // The text must be followed directly by a newline.
        return m_str[m_nPos++] == '\n';
    }
    size_t Position() const { return m_nPos; }
    size_t Remaining() const { return m_str.size() - m_nPos; }

private:
    const std::string& m_str;
    size_t m_nPos = 0;
};
} // namespace

std::string DefaultSpoolFolder()
{
    // XDG_STATE_HOME is used only when it is an absolute path; otherwise HOME, and /root when HOME
    // is unset or empty.
    const char* pszState = std::getenv("XDG_STATE_HOME");
    if (pszState && pszState[0] == '/')
        return std::string(pszState) + "/quorvane";
    const char* pszHome = std::getenv("HOME");
    return std::string(pszHome && pszHome[0] ? pszHome : "/root") + "/.local/state/quorvane";
}

int PrepareSpoolFolder(const std::string& strFolder, bool& bChanged, std::string& strError)
{
    bChanged = false;
    // Creates each prefix in turn: "/a/b/c" tries "/a", "/a/b" and then "/a/b/c". Starting the
    // search at 1 skips the leading slash. EEXIST is accepted, so folders that already exist pass.
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1))
    {
        const std::string strPart = strFolder.substr(0, nSlash);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
        {
            strError = "Cannot create the folder " + strPart + ": " + std::strerror(errno);
            return -1;
        }
        if (nSlash == std::string::npos)
            break;
    }
    struct stat st = {};
    // lstat refuses a symbolic link at the final path instead of following it.
    if (lstat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        strError = "The spool folder " + strFolder + " is not a folder.";
        return -1;
    }
    // The 07777 mask includes the setuid, setgid and sticky bits, so any mode other than exactly
    // 0700 is reset, and bChanged reports that.
    if ((st.st_mode & 07777) != 0700)
    {
        if (chmod(strFolder.c_str(), 0700) != 0)
        {
            strError = "Cannot make the folder " + strFolder + " private: " + std::strerror(errno);
            return -1;
        }
        bChanged = true;
    }
    return 0;
}

int WriteSpool(const std::string& strPath, const SpoolContent& content, std::string& strError)
{
    // The write order must match the order in which ReadSpool reads the fields.
    std::string strOut = kMagic;
    PutText(strOut, content.strTable);
    PutText(strOut, content.strDsn);
    strOut +=
        std::to_string(content.nPendingRows) + ' ' + std::to_string(content.nPendingLastId) + '\n';
    strOut += std::to_string(content.arrRows.size()) + '\n';
    for (const LogRow& row : content.arrRows)
    {
        strOut += std::to_string(row.nTime) + ' ' + std::to_string(row.arrText.size()) + ' ' +
                  std::to_string(row.arrNumber.size()) + '\n';
        for (const std::string& strText : row.arrText)
            PutText(strOut, strText);
        for (int64_t nNumber : row.arrNumber)
            strOut += std::to_string(nNumber) + '\n';
    }
    // The hash line is 16 hex digits and a newline, 17 bytes, which ReadSpool relies on.
    char szHash[32];
    std::snprintf(szHash, sizeof(szHash), "%016" PRIx64 "\n", Fnv1a(strOut));
    strOut += szHash;

    const size_t nSlash = strPath.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash);
    // The temporary file sits next to the target, so the rename stays within one filesystem and
    // replaces the spool in one step. mkstemp replaces the X's with unique characters.
    std::string strTemp = strPath + ".XXXXXX";
    int fd = mkstemp(strTemp.data());
    if (fd < 0)
    {
        strError = "Cannot create " + strTemp + ": " + std::strerror(errno);
        return -1;
    }
    bool bOk = fchmod(fd, 0600) == 0;
    // Partial writes continue from where they stopped, and EINTR retries. A return of 0 counts as
    // failure, so the loop cannot spin.
    for (size_t nDone = 0; bOk && nDone < strOut.size();)
    {
        ssize_t n = write(fd, strOut.data() + nDone, strOut.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        bOk = n > 0;
        nDone += n > 0 ? static_cast<size_t>(n) : 0;
    }
    bOk = bOk && fsync(fd) == 0;
    // errno is saved before close, which may change it, so the message shows the write or fsync
    // error.
    const int nErrno = errno;
    bOk = close(fd) == 0 && bOk;
    // On any failure the temporary file is removed and the existing spool is left as it was.
    if (!bOk || rename(strTemp.c_str(), strPath.c_str()) != 0)
    {
        strError = "Cannot write " + strPath + ": " + std::strerror(bOk ? errno : nErrno);
        unlink(strTemp.c_str());
        return -1;
    }
    // The rename itself is durable only once the folder is.
    int fdFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is ignored; the new file is already in place.
    if (fdFolder >= 0)
    {
        fsync(fdFolder);
        close(fdFolder);
    }
    return 0;
}

int ReadSpool(const std::string& strPath, const std::string& strTable, SpoolContent& content,
              std::string& strError)
{
    // The content is cleared first, so every failure leaves it empty.
    content = SpoolContent();
    // O_NOFOLLOW refuses a symbolic link. O_NONBLOCK keeps the open from blocking on a FIFO, which
    // the S_ISREG check then rejects.
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
    {
        // A missing file is not an error: 1 means nothing was spooled.
        if (errno == ENOENT)
            return 1;
        strError = "Cannot open " + strPath + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st = {};
    // The size is bounded before the buffer is allocated.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSpoolBytes)
    {
        close(fd);
        strError = strPath + " is not a spool file (not a regular file, or too large).";
        return -1;
    }
    std::string str(static_cast<size_t>(st.st_size), '\0');
    size_t nRead = 0;
    // A short read ends the loop and the buffer is cut to what was read, so a file that shrank
    // meanwhile fails the later checks.
    while (nRead < str.size())
    {
        ssize_t n = read(fd, str.data() + nRead, str.size() - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nRead += static_cast<size_t>(n);
    }
    close(fd);
    str.resize(nRead);

    // Each rejection clears the content and gives the offset in the whole file. The reader sees
    // only the part after the header, so nMagic is added to its position.
    auto Damaged = [&](const char* pszWhat, size_t nPos)
    {
        strError = std::string(strPath) + " is damaged: " + pszWhat + " at byte " +
                   std::to_string(nPos) + ".";
        content = SpoolContent();
        return -1;
    };
    const size_t nMagic = std::strlen(kMagic);
    if (str.compare(0, nMagic, kMagic) != 0)
        return Damaged("no spool header", 0);
    // The last line is the checksum of everything before it.
    if (str.size() < nMagic + 17 || str.back() != '\n')
        return Damaged("cut short", str.size());
    // The file needs at least the header plus the 17-byte hash line.
    const size_t nHashPos = str.size() - 17;
    char szHash[32];
    std::snprintf(szHash, sizeof(szHash), "%016" PRIx64 "\n", Fnv1a(str.substr(0, nHashPos)));
    if (str.compare(nHashPos, 17, szHash) != 0)
        return Damaged("checksum mismatch", nHashPos);
    // The reader gets only the body between the header and the hash line.
    const std::string strRest = str.substr(nMagic, nHashPos - nMagic);
    CReader in(strRest);
    int64_t nPending = 0, nLastId = 0, nRows = 0;
    // The stored table name must equal the requested one, so one log's spool is never loaded as
    // another's.
    if (!in.Text(content.strTable) || content.strTable != strTable)
        return Damaged("not a spool of this log", nMagic + in.Position());
    // The pending count may not exceed the row count.
    if (!in.Text(content.strDsn) || !in.Number(nPending, ' ') || !in.Number(nLastId, '\n') ||
        !in.Number(nRows, '\n') || nRows < 0 || nPending < 0 || nPending > nRows)
        return Damaged("bad header", nMagic + in.Position());
    content.nPendingRows = static_cast<size_t>(nPending);
    content.nPendingLastId = nLastId;
    for (int64_t i = 0; i < nRows; ++i)
    {
        LogRow row;
        int64_t nTexts = 0, nNumbers = 0;
        // Each row may carry at most 16 texts and 16 numbers.
        if (!in.Number(row.nTime, ' ') || !in.Number(nTexts, ' ') || !in.Number(nNumbers, '\n') ||
            nTexts < 0 || nTexts > 16 || nNumbers < 0 || nNumbers > 16)
            return Damaged("bad row", nMagic + in.Position());
        row.arrText.resize(static_cast<size_t>(nTexts));
        for (std::string& strText : row.arrText)
        {
            if (!in.Text(strText))
                return Damaged("bad text", nMagic + in.Position());
        }
        row.arrNumber.resize(static_cast<size_t>(nNumbers));
        for (int64_t& nNumber : row.arrNumber)
        {
            if (!in.Number(nNumber, '\n'))
                return Damaged("bad number", nMagic + in.Position());
        }
        content.arrRows.push_back(std::move(row));
    }
    if (in.Remaining() != 0)
        return Damaged("data after the last row", nMagic + in.Position());
    // Reached only when every byte of the body has been consumed.
    return 0;
}

std::string SetSpoolAside(const std::string& strPath)
{
    char szTime[32];
    // The stamp uses UTC.
    const time_t now = std::time(nullptr);
    struct tm tmNow = {};
    gmtime_r(&now, &tmNow);
    std::strftime(szTime, sizeof(szTime), "%Y%m%dT%H%M%SZ", &tmNow);
    // Never over an earlier damaged file set aside in the same second.
    for (int n = 0; n < 100; ++n)
    {
        // Tries the stamped name and then the suffixes -1 to -99. RENAME_NOREPLACE fails with
        // EEXIST instead of overwriting, and any other error stops the attempts.
        std::string strAside = strPath + ".damaged-" + szTime;
        if (n)
            strAside.append("-").append(std::to_string(n));
        if (renameat2(AT_FDCWD, strPath.c_str(), AT_FDCWD, strAside.c_str(), RENAME_NOREPLACE) == 0)
            return strAside;
        if (errno != EEXIST)
            break;
    }
    // An empty string means the file was not moved.
    return std::string();
}
} // namespace qv::dblog
