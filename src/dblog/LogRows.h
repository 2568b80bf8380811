#pragma once

#include "dblog/LogSchema.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dblog
{
// The twelve value columns of QV_REPORTLOG, in table order (REP_CPULOAD ... REP_NETLINK).
inline constexpr size_t kReportValues = 12;

// Rows of one log table, kept compactly: a fixed record per row (40 bytes, plus the twelve
// values of a report row) and all texts in one pool. Texts become cell texts only when a view
// asks for a cell (LogCellText). A million activity rows with typical messages take about
// 100 MB.
class CLogRows
{
public:
    explicit CLogRows(LogTable table = LogTable::Activity) : m_table(table) {}

    LogTable Table() const { return m_table; }
    size_t Size() const { return m_nSize; }
    bool Empty() const { return m_nSize == 0; }
    void Clear();
    // What the rows hold in memory, about.
    size_t MemoryBytes() const;
    size_t TextBytes() const;

    void AddActivity(int64_t nId, int64_t nTime, std::string_view strName,
                     std::string_view strAddress, int32_t nLevel, std::string_view strMessage);
    // arrValid tells which values were whole numbers within 64 bits (ParseReportValue).
    void AddReport(int64_t nId, int64_t nTime, std::string_view strName,
                   std::string_view strAddress,
                   const std::array<uint64_t, kReportValues>& arrValues,
                   const std::array<bool, kReportValues>& arrValid);
    // Moves the rows of another block of the same table behind these, without copying them.
    void Append(CLogRows&& other);

    int64_t Id(size_t nRow) const { return Row(nRow).nId; }
    // COdbcCursor::kNoTime when the stored time was no date and time.
    int64_t Time(size_t nRow) const { return Row(nRow).nTime; }
    std::string_view HostName(size_t nRow) const;
    std::string_view HostAddress(size_t nRow) const;
    int32_t Level(size_t nRow) const { return Row(nRow).nLevel; }
    std::string_view Message(size_t nRow) const;
    // False when the stored value was no whole number within 64 bits.
    bool Value(size_t nRow, size_t nColumn, uint64_t& nValue) const;

private:
    struct CRow
    {
        int64_t nId;
        int64_t nTime;
        uint64_t nText; // where the row's texts start in the pool: name, address, message
        uint32_t nNameLen;
        uint32_t nAddressLen;
        uint32_t nMessageLen;
        int16_t nLevel;
        uint16_t nValid; // one bit per report value
    };
    static_assert(sizeof(CRow) == 40);
    // Rows are kept in chunks of at most kChunkRows, so that neither adding rows nor appending
    // a block ever moves the rows already held (a million rows would be copied at each growth).
    static constexpr size_t kChunkRows = 4096;
    struct CChunk
    {
        std::vector<CRow> arrRows;
        std::vector<uint64_t> arrValues; // kReportValues per report row
        std::string strPool;
    };
    // The chunk that takes a new row.
    CChunk& Tail();
    // The chunk of a row and the row's place in it.
    const CChunk& Locate(size_t nRow, size_t& nIndex) const;
    const CRow& Row(size_t nRow) const
    {
        size_t nIndex = 0;
        return Locate(nRow, nIndex).arrRows[nIndex];
    }
    void AddTexts(CChunk& chunk, CRow& row, std::string_view strName, std::string_view strAddress,
                  std::string_view strMessage);

    LogTable m_table;
    std::vector<CChunk> m_arrChunks;
    std::vector<size_t> m_arrChunkStart; // the first row of each chunk
    size_t m_nSize = 0;
};

// The column titles of a log window's list, and of the first line of its exported file.
const std::vector<const char*>& LogColumnTitles(LogTable table);

// A cell as a log window shows and exports it: the time as the locale's date and time ("%c"),
// "N/A" for an empty host name or address, the message, and the report values in the texts of
// the value formats (percent, counts, byte rates, sizes, bit rates); a value that was no whole
// number is empty.
std::string LogCellText(const CLogRows& rows, size_t nRow, size_t nColumn);

// The report window's stored column widths ("ColumnWidth": "%d " per column). Each run of digits
// is the next column's width; columns without a number keep their default. A damaged value (a
// width below kMinColumnWidth, 0 included, or beyond kMaxColumnWidth, more numbers than columns)
// gives every default, so that no column ends hidden or wider than any screen.
inline constexpr int kMinColumnWidth = 8;
inline constexpr int kMaxColumnWidth = 4096;
std::vector<int> ParseColumnWidths(std::string_view strStored, const std::vector<int>& arrDefaults);
std::string FormatColumnWidths(const std::vector<int>& arrWidths);
} // namespace qv::dblog
