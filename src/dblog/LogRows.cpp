/*
 * Holds the rows of one log table in chunks, each with its own text pool, and builds cell texts
 * only on demand. New rows go into the chunk that Tail returns; Tail opens a new chunk whenever
 * the last one holds kChunkRows rows. m_arrChunkStart records each chunk's first row number so
 * that Locate can binary-search for any row. Append moves whole chunks from another block, so
 * chunks can be shorter than kChunkRows and Locate never assumes a fixed size. The file also turns
 * stored column widths into a list of widths and back.
 */
#include "dblog/LogRows.h"

#include "dblog/OdbcDatabase.h"
#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qv::dblog
{
namespace
{
constexpr const char* kNotAvailable = "N/A";

std::string OrNotAvailable(std::string_view str)
{
    return str.empty() ? std::string(kNotAvailable) : std::string(str);
}

std::string FormatDiskFree(int64_t nMegabytes)
{
    // Stored in megabytes (the monitor's unit), shown as a size like every other one.
    const auto nMb = static_cast<uint64_t>(nMegabytes);
    // The multiplication is clamped instead of wrapping. A negative stored value becomes a huge
    // unsigned number and ends at the maximum. A positive value above about 1.7e13 MB would
    // overflow 64 bits and is also shown as the largest size.
    const uint64_t nBytes = nMb > std::numeric_limits<uint64_t>::max() / 1048576
                                ? std::numeric_limits<uint64_t>::max()
                                : nMb * 1048576;
    return FormatBytes(static_cast<int64_t>(nBytes));
}

// The text of each report value column, in table order.
std::string (*const s_arrValueFormats[kReportValues])(int64_t) = {
    FormatPercent,  // REP_CPULOAD
    FormatCount,    // REP_CPUTHREADS
    FormatCount,    // REP_CPUPROCESSES
    FormatByteRate, // REP_DISKREAD
    FormatByteRate, // REP_DISKWRITE
    FormatDiskFree, // REP_DISKFREE
    FormatBytes,    // REP_MEMUSED
    FormatNumber,   // REP_MEMPAGES
    FormatPercent,  // REP_MEMPAGEFILE
    FormatByteRate, // REP_NETSEND
    FormatByteRate, // REP_NETRECEIVE
    FormatBitRate,  // REP_NETLINK
};
} // namespace

void CLogRows::Clear()
{
    // Dropping the chunks frees their rows, values and pools; the table kind is kept.
    m_arrChunks.clear();
    m_arrChunkStart.clear();
    m_nSize = 0;
}

size_t CLogRows::MemoryBytes() const
{
    // Capacities are used rather than sizes, so reserved but unused space is counted too. Each
    // chunk adds its rows, its values and its pool.
    size_t nBytes =
        m_arrChunks.capacity() * sizeof(CChunk) + m_arrChunkStart.capacity() * sizeof(size_t);
    for (const CChunk& chunk : m_arrChunks)
        nBytes += chunk.arrRows.capacity() * sizeof(CRow) +
                  chunk.arrValues.capacity() * sizeof(uint64_t) + chunk.strPool.capacity();
    return nBytes;
}

size_t CLogRows::TextBytes() const
{
    size_t nBytes = 0;
    // Only the pools count here; ReadRows compares this against kBatchBytes.
    for (const CChunk& chunk : m_arrChunks)
        nBytes += chunk.strPool.size();
    return nBytes;
}

CLogRows::CChunk& CLogRows::Tail()
{
    // A new chunk starts when there is none or the last is full, and its start is the current row
    // count. After an Append, a short appended chunk at the end keeps taking new rows until it
    // reaches kChunkRows; the recorded starts stay correct because rows are only ever added at the
    // end.
    if (m_arrChunks.empty() || m_arrChunks.back().arrRows.size() >= kChunkRows)
    {
        m_arrChunks.emplace_back();
        m_arrChunkStart.push_back(m_nSize);
    }
    return m_arrChunks.back();
}

const CLogRows::CChunk& CLogRows::Locate(size_t nRow, size_t& nIndex) const
{
    // The last chunk whose first row is at or before nRow.
    auto it = std::upper_bound(m_arrChunkStart.begin(), m_arrChunkStart.end(), nRow);
    // upper_bound finds the first chunk that starts after nRow, and the chunk before it holds the
    // row. Example: starts {0, 4096, 5000} and nRow 4500 give nChunk 1 and nIndex 404. The starts
    // increase strictly because no empty chunk is ever kept. nRow must be below Size().
    const auto nChunk = static_cast<size_t>(it - m_arrChunkStart.begin()) - 1;
    nIndex = nRow - m_arrChunkStart[nChunk];
    return m_arrChunks[nChunk];
}

void CLogRows::AddTexts(CChunk& chunk, CRow& row, std::string_view strName,
                        std::string_view strAddress, std::string_view strMessage)
{
    // Lengths are capped at UINT32_MAX to fit the record's 32-bit fields, and a longer text is cut
    // to that length.
    auto Length = [](std::string_view str)
    { return static_cast<uint32_t>(std::min<size_t>(str.size(), UINT32_MAX)); };
    // The three texts are stored back to back from nText. The accessors find each text by adding
    // up the lengths of the texts before it.
    row.nText = chunk.strPool.size();
    row.nNameLen = Length(strName);
    row.nAddressLen = Length(strAddress);
    row.nMessageLen = Length(strMessage);
    chunk.strPool.append(strName.substr(0, row.nNameLen));
    chunk.strPool.append(strAddress.substr(0, row.nAddressLen));
    chunk.strPool.append(strMessage.substr(0, row.nMessageLen));
}

void CLogRows::AddActivity(int64_t nId, int64_t nTime, std::string_view strName,
                           std::string_view strAddress, int32_t nLevel, std::string_view strMessage)
{
    CChunk& chunk = Tail();
    CRow row = {};
    row.nId = nId;
    row.nTime = nTime;
    // The level is clamped to fit the 16-bit field, so 70000 is stored as 32767 and -70000 as
    // -32768.
    row.nLevel = static_cast<int16_t>(std::clamp<int32_t>(nLevel, INT16_MIN, INT16_MAX));
    AddTexts(chunk, row, strName, strAddress, strMessage);
    chunk.arrRows.push_back(row);
    ++m_nSize;
}

void CLogRows::AddReport(int64_t nId, int64_t nTime, std::string_view strName,
                         std::string_view strAddress,
                         const std::array<uint64_t, kReportValues>& arrValues,
                         const std::array<bool, kReportValues>& arrValid)
{
    CChunk& chunk = Tail();
    CRow row = {};
    row.nId = nId;
    row.nTime = nTime;
    for (size_t c = 0; c < kReportValues; ++c)
    {
        // Bit c marks value c as valid; the twelve values fit in the 16-bit mask.
        if (arrValid[c])
            row.nValid |= static_cast<uint16_t>(1u << c);
    }
    // Report rows have no message, so an empty text is stored.
    AddTexts(chunk, row, strName, strAddress, {});
    chunk.arrRows.push_back(row);
    // Each report row adds exactly kReportValues values, so row nIndex's values start at nIndex *
    // kReportValues, which Value relies on. Activity rows add none, so this indexing holds only
    // while a chunk holds report rows alone.
    chunk.arrValues.insert(chunk.arrValues.end(), arrValues.begin(), arrValues.end());
    ++m_nSize;
}

// An empty target takes the other block's table, so a default (Activity) collection can receive
// report blocks.
void CLogRows::Append(CLogRows&& other)
{
    if (m_nSize == 0)
        m_table = other.m_table;
    for (CChunk& chunk : other.m_arrChunks)
    {
        if (chunk.arrRows.empty())
            continue;
        const size_t nRows = chunk.arrRows.size();
        // Each chunk moves with its own pool and row offsets, so nothing inside it needs
        // adjusting. Its start is recorded before m_nSize grows.
        m_arrChunkStart.push_back(m_nSize);
        m_arrChunks.push_back(std::move(chunk));
        m_nSize += nRows;
    }
    // The other block is left empty and still usable.
    other.Clear();
}

std::string_view CLogRows::HostName(size_t nRow) const
{
    size_t nIndex = 0;
    const CChunk& chunk = Locate(nRow, nIndex);
    const CRow& row = chunk.arrRows[nIndex];
    return std::string_view(chunk.strPool).substr(row.nText, row.nNameLen);
}

std::string_view CLogRows::HostAddress(size_t nRow) const
{
    size_t nIndex = 0;
    const CChunk& chunk = Locate(nRow, nIndex);
    const CRow& row = chunk.arrRows[nIndex];
    return std::string_view(chunk.strPool).substr(row.nText + row.nNameLen, row.nAddressLen);
}

std::string_view CLogRows::Message(size_t nRow) const
{
    size_t nIndex = 0;
    const CChunk& chunk = Locate(nRow, nIndex);
    const CRow& row = chunk.arrRows[nIndex];
    return std::string_view(chunk.strPool)
        .substr(row.nText + row.nNameLen + row.nAddressLen, row.nMessageLen);
}

// Activity tables have no values, and a column past the twelfth has none either.
bool CLogRows::Value(size_t nRow, size_t nColumn, uint64_t& nValue) const
{
    if (m_table != LogTable::Report || nColumn >= kReportValues)
        return false;
    size_t nIndex = 0;
    const CChunk& chunk = Locate(nRow, nIndex);
    // An invalid value returns false, and LogCellText then shows an empty cell.
    if ((chunk.arrRows[nIndex].nValid & (1u << nColumn)) == 0)
        return false;
    nValue = chunk.arrValues[nIndex * kReportValues + nColumn];
    return true;
}

const std::vector<const char*>& LogColumnTitles(LogTable table)
{
    static const std::vector<const char*> s_arrActivity = {"Time", "Host Name", "IP Address",
                                                           "Message"};
    static const std::vector<const char*> s_arrReport = {
        "Time",          "Host Name",    "IP Address", "CPU Load",    "CPU Threads",
        "CPU Processes", "Disk Read",    "Disk Write", "Disk Free",   "Mem Used",
        "Mem Pages/s",   "Mem Pagefile", "Net Send",   "Net Receive", "Net Link"};
    return table == LogTable::Activity ? s_arrActivity : s_arrReport;
}

std::string LogCellText(const CLogRows& rows, size_t nRow, size_t nColumn)
{
    switch (nColumn)
    {
    case 0:
        // A time that was not a date and time gives an empty cell.
        return rows.Time(nRow) == COdbcCursor::kNoTime ? std::string()
                                                       : FormatLocalTime(rows.Time(nRow), "%c");
    case 1:
        return OrNotAvailable(rows.HostName(nRow));
    case 2:
        return OrNotAvailable(rows.HostAddress(nRow));
    default:
        break;
    }
    if (rows.Table() == LogTable::Activity)
        return nColumn == 3 ? std::string(rows.Message(nRow)) : std::string();
    // Past the first three columns, an activity table has only the message in column 3. Report
    // columns 3 to 14 map to value columns 0 to 11.
    uint64_t nValue = 0;
    if (!rows.Value(nRow, nColumn - 3, nValue))
        return {};
    // The value is stored unsigned and handed to the format function as int64_t. The formatter
    // list is in value column order, so index nColumn - 3 picks the matching one.
    return s_arrValueFormats[nColumn - 3](static_cast<int64_t>(nValue));
}

std::vector<int> ParseColumnWidths(std::string_view strStored, const std::vector<int>& arrDefaults)
{
    // Starts from the defaults; each stored number overwrites the next column from the first.
    std::vector<int> arrWidths = arrDefaults;
    size_t nColumn = 0;
    for (size_t i = 0; i < strStored.size();)
    {
        // Any non-digit separates numbers, so "120 80,x200" gives 120, 80 and 200.
        if (strStored[i] < '0' || strStored[i] > '9')
        {
            ++i;
            continue;
        }
        size_t nEnd = i;
        while (nEnd < strStored.size() && strStored[nEnd] >= '0' && strStored[nEnd] <= '9')
            ++nEnd;
        int nWidth = 0;
        const auto result = std::from_chars(strStored.data() + i, strStored.data() + nEnd, nWidth);
        // One bad number gives back all the defaults. Example: "120 5 200" returns the defaults
        // because 5 is below 8. from_chars fails on a run of digits too large for int.
        if (result.ec != std::errc() || nWidth < kMinColumnWidth || nWidth > kMaxColumnWidth ||
            nColumn >= arrWidths.size())
            return arrDefaults;
        arrWidths[nColumn++] = nWidth;
        i = nEnd;
    }
    return arrWidths;
}

std::string FormatColumnWidths(const std::vector<int>& arrWidths)
{
    std::string str;
    // Each width is followed by a space, the last one too, so {120, 80} gives "120 80 ", which
    // ParseColumnWidths reads back.
    for (int nWidth : arrWidths)
        str += std::to_string(nWidth) + ' ';
    return str;
}
} // namespace qv::dblog
