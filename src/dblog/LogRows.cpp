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
    m_arrRows.clear();
    m_arrValues.clear();
    m_strPool.clear();
}

size_t CLogRows::MemoryBytes() const
{
    return m_arrRows.capacity() * sizeof(CRow) + m_arrValues.capacity() * sizeof(uint64_t) +
           m_strPool.capacity();
}

void CLogRows::AddTexts(CRow& row, std::string_view strName, std::string_view strAddress,
                        std::string_view strMessage)
{
    auto Length = [](std::string_view str)
    { return static_cast<uint32_t>(std::min<size_t>(str.size(), UINT32_MAX)); };
    row.nText = m_strPool.size();
    row.nNameLen = Length(strName);
    row.nAddressLen = Length(strAddress);
    row.nMessageLen = Length(strMessage);
    m_strPool.append(strName.substr(0, row.nNameLen));
    m_strPool.append(strAddress.substr(0, row.nAddressLen));
    m_strPool.append(strMessage.substr(0, row.nMessageLen));
}

void CLogRows::AddActivity(int64_t nId, int64_t nTime, std::string_view strName,
                           std::string_view strAddress, int32_t nLevel, std::string_view strMessage)
{
    CRow row = {};
    row.nId = nId;
    row.nTime = nTime;
    row.nLevel = static_cast<int16_t>(std::clamp<int32_t>(nLevel, INT16_MIN, INT16_MAX));
    AddTexts(row, strName, strAddress, strMessage);
    m_arrRows.push_back(row);
}

void CLogRows::AddReport(int64_t nId, int64_t nTime, std::string_view strName,
                         std::string_view strAddress,
                         const std::array<uint64_t, kReportValues>& arrValues,
                         const std::array<bool, kReportValues>& arrValid)
{
    CRow row = {};
    row.nId = nId;
    row.nTime = nTime;
    for (size_t c = 0; c < kReportValues; ++c)
    {
        if (arrValid[c])
            row.nValid |= static_cast<uint16_t>(1u << c);
    }
    AddTexts(row, strName, strAddress, {});
    m_arrRows.push_back(row);
    m_arrValues.insert(m_arrValues.end(), arrValues.begin(), arrValues.end());
}

void CLogRows::Append(CLogRows&& other)
{
    if (m_arrRows.empty())
    {
        *this = std::move(other);
        other.Clear();
        return;
    }
    const uint64_t nShift = m_strPool.size();
    m_strPool += other.m_strPool;
    for (CRow row : other.m_arrRows)
    {
        row.nText += nShift;
        m_arrRows.push_back(row);
    }
    m_arrValues.insert(m_arrValues.end(), other.m_arrValues.begin(), other.m_arrValues.end());
    other.Clear();
}

std::string_view CLogRows::HostName(size_t nRow) const
{
    const CRow& row = m_arrRows[nRow];
    return std::string_view(m_strPool).substr(row.nText, row.nNameLen);
}

std::string_view CLogRows::HostAddress(size_t nRow) const
{
    const CRow& row = m_arrRows[nRow];
    return std::string_view(m_strPool).substr(row.nText + row.nNameLen, row.nAddressLen);
}

std::string_view CLogRows::Message(size_t nRow) const
{
    const CRow& row = m_arrRows[nRow];
    return std::string_view(m_strPool).substr(row.nText + row.nNameLen + row.nAddressLen,
                                              row.nMessageLen);
}

bool CLogRows::Value(size_t nRow, size_t nColumn, uint64_t& nValue) const
{
    if (m_table != LogTable::Report || nColumn >= kReportValues ||
        (m_arrRows[nRow].nValid & (1u << nColumn)) == 0)
        return false;
    nValue = m_arrValues[nRow * kReportValues + nColumn];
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
    uint64_t nValue = 0;
    if (!rows.Value(nRow, nColumn - 3, nValue))
        return {};
    return s_arrValueFormats[nColumn - 3](static_cast<int64_t>(nValue));
}

std::vector<int> ParseColumnWidths(std::string_view strStored, const std::vector<int>& arrDefaults)
{
    std::vector<int> arrWidths = arrDefaults;
    size_t nColumn = 0;
    for (size_t i = 0; i < strStored.size();)
    {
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
    for (int nWidth : arrWidths)
        str += std::to_string(nWidth) + ' ';
    return str;
}
} // namespace qv::dblog
