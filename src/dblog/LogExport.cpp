/*
 * Writes rows as tab-separated text. WriteTabSeparated opens a CReplacingFile and writes the title
 * line as it is. It then asks fnRow for the cells of each row, quotes them through FormatTabLine
 * and QuoteTabCell, and finally calls Commit. ExportLogRows feeds it the column titles and cell
 * texts of a CLogRows.
 */
#include "dblog/LogExport.h"

#include "common/ReplacingFile.h"

namespace qv::dblog
{
std::string QuoteTabCell(std::string_view strCell)
{
    // A cell is quoted only when it holds a tab, CR, LF or quote. For example, a"b becomes "a""b",
    // while ab stays ab.
    if (strCell.find_first_of("\t\r\n\"") == std::string_view::npos)
        return std::string(strCell);
    std::string strQuoted = "\"";
    for (char c : strCell)
    {
        if (c == '"')
            strQuoted += '"';
        strQuoted += c;
    }
    strQuoted += '"';
    return strQuoted;
}

std::string FormatTabLine(const std::vector<std::string>& arrCells)
{
    std::string strLine;
    for (size_t i = 0; i < arrCells.size(); ++i)
    {
        if (i > 0)
            strLine += '\t';
        strLine += QuoteTabCell(arrCells[i]);
    }
    strLine += "\r\n";
    return strLine;
}

int WriteTabSeparated(const std::string& strPath, const std::vector<std::string>& arrTitles,
                      size_t nRows, const TabRowSource& fnRow, std::string& strError,
                      const std::atomic<bool>* pCancel)
{
    CReplacingFile file;
    if (file.Open(strPath) != 0)
    {
        strError = file.GetLastError();
        return -1;
    }
    std::string strTitles;
    for (size_t i = 0; i < arrTitles.size(); ++i)
        strTitles += (i > 0 ? "\t" : "") + arrTitles[i];
    file.Write(strTitles + "\r\n");
    std::vector<std::string> arrCells;
    for (size_t r = 0; r < nRows; ++r)
    {
        // Cancellation is checked before each row and returns before Commit is called.
        if (pCancel && pCancel->load())
        {
            strError = strPath + ": cancelled";
            return -4;
        }
        arrCells.clear();
        fnRow(r, arrCells);
        // A failed write ends the loop, and the result is whatever Commit returns.
        if (!file.Write(FormatTabLine(arrCells)))
            break;
    }
    const int nResult = file.Commit();
    if (nResult != 0)
        strError = file.GetLastError();
    return nResult;
}

int ExportLogRows(const std::string& strPath, const CLogRows& rows, std::string& strError,
                  const std::atomic<bool>* pCancel)
{
    const std::vector<const char*>& arrTitles = LogColumnTitles(rows.Table());
    return WriteTabSeparated(
        strPath, std::vector<std::string>(arrTitles.begin(), arrTitles.end()), rows.Size(),
        [&](size_t nRow, std::vector<std::string>& arrCells)
        {
            // One cell per title, so every line has as many columns as the title line.
            for (size_t c = 0; c < arrTitles.size(); ++c)
                arrCells.push_back(LogCellText(rows, nRow, c));
        },
        strError, pCancel);
}
} // namespace qv::dblog
