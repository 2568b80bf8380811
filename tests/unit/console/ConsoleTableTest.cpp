#include <gtest/gtest.h>

#include <algorithm>

#include "console/MonitorConsole.h"

using namespace qv;

// A host name from a session file or the network may hold control characters; each host stays
// one line of the table.
TEST(ConsoleTable, ControlCharactersInCellsNeverStartALine)
{
    const struct
    {
        const char* pszName;
        const char* pszShown;
    } cases[] = {
        {"db01\n2026-12-12 13:00:00 ERROR db01: forged line", "db01\\n2026-12-12"},
        {"web\r01", "web\\r01"},
        {"tab\there", "tab\\there"},
        {"bell\x07", "bell\\x07"},
    };
    for (const auto& c : cases)
    {
        CConsoleRow row;
        row.arrCells = {c.pszName, "Up"};
        std::string strTable = RenderConsoleTable({row});
        EXPECT_EQ(std::count(strTable.begin(), strTable.end(), '\n'), 2) << strTable;
        EXPECT_NE(strTable.find(c.pszShown), std::string::npos) << strTable;
    }
}
