/*
 * Reads small regular files whole and sets owner-only permissions on a folder or file, reporting
 * each outcome as a number plus a message naming the path. ReadSmallFile opens without waiting and
 * refuses anything but a regular file. It then reads to end of file within a byte limit.
 * ReadPasswordFile builds on it to take the first line and wipes the rest. MakeFolderPrivate and
 * MakeFilePrivate share one helper that checks the mode, then the type, and only then calls chmod.
 */
#include "common/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// Callers use it only when the type was not the expected one; a zeroed mode matches no test and
// falls through to "not a regular file".
const char* KindOf(mode_t nMode)
{
    if (S_ISDIR(nMode))
        return "a folder";
    if (S_ISFIFO(nMode))
        return "a pipe";
    if (S_ISCHR(nMode) || S_ISBLK(nMode))
        return "a device";
    if (S_ISSOCK(nMode))
        return "a socket";
    return "not a regular file";
}

int MakePrivate(const std::string& strPath, bool bFolder, std::string& strNotice)
{
    struct stat st
    {
    };
    // A folder may be reached through a link (a configuration folder kept elsewhere); a file
    // never is, so that a planted link cannot turn our chmod onto another file.
    if ((bFolder ? stat(strPath.c_str(), &st) : lstat(strPath.c_str(), &st)) != 0)
        return 0;
    // Only the permission bits are compared, so special bits neither trigger nor block a change: a
    // file at 0644 differs from 0600 and is changed, one at 0600 is left alone.
    const mode_t nWanted = bFolder ? 0700 : 0600;
    if ((st.st_mode & 0777) == nWanted)
        return 0;
    // The type is checked only once a change is needed, so chmod never reaches a folder in place
    // of a file, or the reverse.
    if (bFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    {
        strNotice = Format("%s: %s, expected %s", strPath.c_str(), KindOf(st.st_mode),
                           bFolder ? "a folder" : "a regular file");
        return -1;
    }
    if (chmod(strPath.c_str(), nWanted) != 0)
    {
        strNotice = Format("%s: mode %04o, cannot be made %04o (%s)", strPath.c_str(),
                           st.st_mode & 0777, nWanted, std::strerror(errno));
        return -1;
    }
    // Success reports the old and new modes, for example "mode was 0755, is now 0700", and returns
    // 1 so callers can tell a change from nothing to do.
    strNotice =
        Format("%s: mode was %04o, is now %04o", strPath.c_str(), st.st_mode & 0777, nWanted);
    return 1;
}
} // namespace

int ReadSmallFile(const std::string& strPath, size_t nMaxBytes, std::string& strText,
                  std::string& strError)
{
    strText.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        strError = Format("%s: %s", strPath.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st
    {
    };
    // The type is taken from the open descriptor, not the path, so the object read is the one
    // checked; a failed fstat leaves st zeroed and reports "not a regular file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        strError = Format("%s: %s, not read", strPath.c_str(), KindOf(st.st_mode));
        close(fd);
        return -2;
    }
    // The size is read as it goes: the file may grow between the look and the read.
    char buffer[65536];
    for (;;)
    {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            strError = Format("%s: %s", strPath.c_str(), std::strerror(errno));
            close(fd);
            strText.clear();
            return -4;
        }
        if (n == 0)
            break;
        // The limit is tested before each append and covers the text read so far: a file of
        // exactly nMaxBytes passes, one byte more returns -3 with the partial text cleared.
        if (strText.size() + static_cast<size_t>(n) > nMaxBytes)
        {
            strError = Format("%s: larger than %zu bytes, not read", strPath.c_str(), nMaxBytes);
            close(fd);
            strText.clear();
            return -3;
        }
        strText.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

int MakeFolderPrivate(const std::string& strPath, std::string& strNotice)
{
    return MakePrivate(strPath, true, strNotice);
}

int MakeFilePrivate(const std::string& strPath, std::string& strNotice)
{
    return MakePrivate(strPath, false, strNotice);
}
int ReadPasswordFile(const std::string& strPath, std::string& strPassword, std::string& strError)
{
    constexpr size_t kMaxPasswordFileSize = 4096;
    std::string strText;
    if (ReadSmallFile(strPath, kMaxPasswordFileSize, strText, strError) != 0)
        return -1;
    // Without a line feed, find gives npos and the whole text is taken: "secret\r\nnext" yields
    // "secret", and "\r\n" yields an empty password and -2.
    strPassword = strText.substr(0, strText.find('\n'));
    if (!strPassword.empty() && strPassword.back() == '\r')
        strPassword.pop_back();
    // The local copy, which may hold the remaining lines, is overwritten before it is freed; the
    // substring already copied the password out.
    std::fill(strText.begin(), strText.end(), '\0');
    if (strPassword.empty())
    {
        strError = "the password file '" + strPath + "' holds no password";
        return -2;
    }
    return 0;
}
} // namespace qv
