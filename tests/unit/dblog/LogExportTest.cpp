/*
 * Tests the tab-separated export. QuoteTabCell wraps a cell in double quotes only when it holds a
 * tab, CR, LF or quote, FormatTabLine joins cells with tabs and ends the line with CRLF,
 * WriteTabSeparated writes a title line and then asks a callback for each row's cells, and
 * ExportLogRows writes a whole CLogRows table. Files are read back with Python's csv module, and a
 * failed or cancelled write must leave the file that was there before.
 */
#include "dblog/LogExport.h"
#include "dblog/OdbcDatabase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>

#include "FailingDisk.h"
#include "PythonCsv.h"
#include "TestSupport.h"

namespace qv::dblog
{
namespace
{
// Commas, semicolons, apostrophes, backslashes, leading blanks and UTF-8 bytes stay as they are;
// inside quotes each '"' is doubled, so a lone quote becomes four.
TEST(DblogLogExport, QuotesOnlyCellsThatWouldBreakALineOrColumn)
{
    const struct
    {
        std::string strCell;
        std::string strWritten;
    } arrCases[] = {
        {"plain", "plain"},
        {"", ""},
        {"it's", "it's"},
        {"a,b;c", "a,b;c"},
        {" leading blank", " leading blank"},
        {"back\\slash", "back\\slash"},
        {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : arrCases)
        EXPECT_EQ(QuoteTabCell(c.strCell), c.strWritten) << c.strCell;
    // The empty last cell still costs a tab, so three cells give two tabs before the CRLF.
    EXPECT_EQ(FormatTabLine({"a", "b\tc", ""}), "a\t\"b\tc\"\t\r\n");
}

TEST(DblogLogExport, WritesTitlesAndRowsWithCrLf)
{
    test::CTempDir dir;
    const auto path = dir / "list.txt";
    std::string strError;
    ASSERT_EQ(WriteTabSeparated(
                  path.string(), {"Level", "Message"}, 2,
                  [](size_t nRow, std::vector<std::string>& arrCells) {
                      // The callback fills the cells of row nRow; row 0's a"b comes out quoted as
                      // "a""b".
                      arrCells = {std::to_string(nRow), nRow == 0 ? "a\"b" : "x"};
                  },
                  strError),
              0)
        << strError;
    EXPECT_EQ(test::ReadFile(path), "Level\tMessage\r\n0\t\"a\"\"b\"\r\n1\tx\r\n");
}

TEST(DblogLogExport, PythonsCsvReadsEveryCellBack)
{
    std::setlocale(LC_ALL, "C");
    test::CTempDir dir;
    CLogRows rows(LogTable::Activity);
    const std::vector<std::string> arrMessages = {"plain",
                                                  "tab\tinside",
                                                  "line\nfeed",
                                                  "cr\ronly",
                                                  "crlf\r\nend",
                                                  "\"quoted\"",
                                                  "\"",
                                                  "",
                                                  "it's",
                                                  "trailing \"",
                                                  " \t ",
                                                  "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                                  std::string(400, 'm')};
    std::vector<std::vector<std::string>> arrExpected = {
        {"Time", "Host Name", "IP Address", "Message"}};
    for (size_t i = 0; i < arrMessages.size(); ++i)
    {
        // Odd rows carry a name with '_' and '%', even rows none, which the export writes as
        // "N/A"; kNoTime leaves the Time cell empty.
        const char* pszName = i % 2 ? "web_1%" : "";
        rows.AddActivity(static_cast<int64_t>(i), COdbcCursor::kNoTime, pszName, "10.0.0.1", 2,
                         arrMessages[i]);
        arrExpected.push_back({"", i % 2 ? "web_1%" : "N/A", "10.0.0.1", arrMessages[i]});
    }
    const auto path = dir / "export.txt";
    std::string strError;
    ASSERT_EQ(ExportLogRows(path.string(), rows, strError), 0) << strError;
    EXPECT_EQ(test::ReadTabFileWithPython(path, strError), arrExpected) << strError;
}

TEST(DblogLogExport, AFailedWriteKeepsThePreviousFile)
{
    test::CTempDir dir;
    const auto path = dir / "kept.txt";
    CLogRows rows(LogTable::Activity);
    // 5000 messages of 200 bytes make about 1 MB, far past the 64 KiB limit below, so the write
    // fails part-way.
    for (int i = 0; i < 5000; ++i)
        rows.AddActivity(i, 0, "host", "10.0.0.1", 2, std::string(200, 'm'));
    auto Refused = [&]
    {
        std::string strError;
        const int nResult = ExportLogRows(path.string(), rows, strError);
        // A refusal is result -2 with an error text and the earlier content still in place.
        return nResult == -2 && !strError.empty() && test::ReadFile(path) == "previous";
    };
    const test::ChildResult nFull = test::RunOnFullTmpfs(
        dir.Path(), [&] { test::WriteFile(path, "previous"); }, Refused);
    // Mounting a tmpfs needs rights the runner may lack; then only the size-limit case runs.
    if (nFull == test::kChildSkipped)
    {
        GTEST_LOG_(INFO) << "no right to mount a tmpfs: the full-disk case was not run";
    }
    else
    {
        EXPECT_EQ(nFull, test::kChildPassed);
    }
    // Gives the size-limit child a known earlier content, whatever the tmpfs run left.
    test::WriteFile(path, "previous");
    EXPECT_EQ(test::RunWithFileSizeLimit(64 * 1024, Refused), test::kChildPassed);
    EXPECT_EQ(test::ReadFile(path), "previous");
}

TEST(DblogLogExport, ACancelledExportKeepsThePreviousFile)
{
    test::CTempDir dir;
    const auto path = dir / "kept.txt";
    test::WriteFile(path, "previous");
    std::atomic<bool> bCancel{false};
    std::string strError;
    const int nResult = WriteTabSeparated(
        path.string(), {"A"}, 100,
        [&](size_t nRow, std::vector<std::string>& arrCells)
        {
            arrCells = {"x"};
            // The flag is raised while row 10 is produced; the export stops with -4.
            if (nRow == 10)
                bCancel = true;
        },
        strError, &bCancel);
    EXPECT_EQ(nResult, -4);
    EXPECT_EQ(test::ReadFile(path), "previous");
    // Only kept.txt may remain: the cancelled write leaves no other file in the directory.
    size_t nFiles = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);
}
} // namespace
} // namespace qv::dblog
