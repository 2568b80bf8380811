#pragma once

#include "dblog/LogRows.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// "Save As..." of the log windows: a line of column titles, then one line per row, cells
// separated by a tab, every line ended by CR LF.
namespace qv::dblog
{
// A cell that holds a tab, CR, LF or '"' would break its line or column: it is put in quotes
// with every inner quote doubled (the quoting of RFC 4180 with a tab for the comma, which
// spreadsheets and Python's csv module read). Every other cell stays as it is.
std::string QuoteTabCell(std::string_view strCell);
// The cells quoted where needed, joined by tabs, ended by CR LF.
std::string FormatTabLine(const std::vector<std::string>& arrCells);

// Fills arrCells with the cells of row nRow.
using TabRowSource = std::function<void(size_t nRow, std::vector<std::string>& arrCells)>;

// Writes the title line (as it is) and nRows rows into a temporary file beside strPath and
// renames it over strPath, so that a failed write keeps the file that was there. pCancel, when
// set during the write, stops it the same way. 0; -1 the file could not be created; -2 a write
// failed; -3 the rename failed; -4 cancelled. strError says why.
int WriteTabSeparated(const std::string& strPath, const std::vector<std::string>& arrTitles,
                      size_t nRows, const TabRowSource& fnRow, std::string& strError,
                      const std::atomic<bool>* pCancel = nullptr);

// The rows of a log window as it exports them (LogColumnTitles, LogCellText).
int ExportLogRows(const std::string& strPath, const CLogRows& rows, std::string& strError,
                  const std::atomic<bool>* pCancel = nullptr);
} // namespace qv::dblog
