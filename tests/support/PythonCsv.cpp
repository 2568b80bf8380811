/*
 * Has python3's csv module parse a tab-separated file and rebuilds its rows here from a
 * length-prefixed side file written next to the input. The side file is removed once it has been
 * read.
 */
#include "PythonCsv.h"

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"

namespace qv::test
{
std::vector<std::vector<std::string>> ReadTabFileWithPython(const std::filesystem::path& path,
                                                            std::string& strError)
{
    // Each cell as "<length>:<bytes>", each row ended by a line feed, so that any byte survives.
    const std::filesystem::path out = path.string() + ".cells";
    const std::string strCommand = "python3 -c \"import csv, sys\n"
                                   "out = open(sys.argv[2], 'wb')\n"
                                   "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                   "    for row in csv.reader(f, delimiter='\\t'):\n"
                                   "        for cell in row:\n"
                                   "            b = cell.encode('utf-8')\n"
                                   "            out.write(b'%d:' % len(b) + b)\n"
                                   "        out.write(b'\\n')\n"
                                   "\" '" +
                                   path.string() + "' '" + out.string() + "'";
    std::vector<std::vector<std::string>> arrRows;
    // Any nonzero shell status, such as python3 missing or the file failing to decode as UTF-8,
    // gives an empty result with strError set.
    if (std::system(strCommand.c_str()) != 0)
    {
        strError = "python3 could not read " + path.string();
        return arrRows;
    }
    const std::string strCells = ReadFile(out);
    std::filesystem::remove(out);
    std::vector<std::string> arrRow;
    for (size_t i = 0; i < strCells.size();)
    {
        if (strCells[i] == '\n')
        {
            arrRows.push_back(std::move(arrRow));
            arrRow.clear();
            ++i;
            continue;
        }
        const size_t nColon = strCells.find(':', i);
        // The prefix counts bytes, so a cell holding ':' or a line feed is cut correctly; for
        // "2:a:\n" the colon at index 1 gives length 2, the cell "a:", and i jumps to 4, the row's
        // line feed.
        const size_t nLen = std::stoul(strCells.substr(i, nColon - i));
        arrRow.push_back(strCells.substr(nColon + 1, nLen));
        i = nColon + 1 + nLen;
    }
    return arrRows;
}
} // namespace qv::test
