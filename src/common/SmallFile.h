#pragma once

#include <cstddef>
#include <string>

namespace qv
{
// Reads a regular file whole when it holds at most nMaxBytes. Anything else (a device, a FIFO,
// a folder, a link to one of them) is refused without reading, so neither an endless source nor
// a writer that never comes can hold the caller. Returns 0, or -1 (cannot open), -2 (not a
// regular file), -3 (larger than nMaxBytes), -4 (read error); strError names the file and the
// defect.
int ReadSmallFile(const std::string& strPath, size_t nMaxBytes, std::string& strText,
                  std::string& strError);

// The password in the first line of a file (a CR before the line feed dropped), for the
// console's --password-file. 0, or -1 when the file cannot be read (strError says why) or -2 when
// its first line is empty.
int ReadPasswordFile(const std::string& strPath, std::string& strPassword, std::string& strError);

// Makes a folder private to its owner (0700) or a file we keep there readable by its owner only
// (0600). Returns 0 when it already was or does not exist, 1 when its mode was changed (strNotice
// then says from what), -1 when it could not be changed (strNotice says why).
int MakeFolderPrivate(const std::string& strPath, std::string& strNotice);
int MakeFilePrivate(const std::string& strPath, std::string& strNotice);
} // namespace qv
