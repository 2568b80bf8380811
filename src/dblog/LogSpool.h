#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qv::dblog
{
// One queued row: its time and the values of the other columns in column order, split into
// texts and numbers as the table's columns are.
struct LogRow
{
    int64_t nTime = 0;
    std::vector<std::string> arrText;
    std::vector<int64_t> arrNumber;
};

// What a writer could not write before it stopped: its queue, oldest first, and whether the
// front rows were committed with the answer lost (the next connection asks the table).
struct SpoolContent
{
    std::string strTable; // "activity" or "report"
    std::string strDsn;   // the data source the pending batch went to
    size_t nPendingRows = 0;
    int64_t nPendingLastId = 0;
    std::deque<LogRow> arrRows;
};

// The folder of the spool files: $XDG_STATE_HOME/quorvane, else ~/.local/state/quorvane.
std::string DefaultSpoolFolder();

// Creates the folder (and missing parents) 0700 and sets it to 0700 when found otherwise
// (bChanged then true). 0, or -1 with strError.
int PrepareSpoolFolder(const std::string& strFolder, bool& bChanged, std::string& strError);

// Writes the content atomically (temporary file 0600, fsync, rename, fsync of the folder).
// 0, or -1 with strError; the old file is then unchanged.
int WriteSpool(const std::string& strPath, const SpoolContent& content, std::string& strError);

// Reads a spool file. 0 read; 1 there is none; -1 the file is damaged or unreadable (strError
// says where); the file is left as it is.
int ReadSpool(const std::string& strPath, const std::string& strTable, SpoolContent& content,
              std::string& strError);

// Renames a damaged spool file aside ("<path>.damaged-<UTC time>"); the new name, or empty.
std::string SetSpoolAside(const std::string& strPath);
} // namespace qv::dblog
