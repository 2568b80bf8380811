/*
 * Builds the SQL text and bound parameters for the log windows' queries and deletes.
 * MakeHostCondition turns the user's host pattern into a column and an escaped LIKE pattern.
 * BuildLogQuery joins that with the level and the time range, and for a paged read adds a key that
 * resumes after the last row seen. Times pass through FormatFilterTime and are bound as text,
 * marked as timestamps for systems that do not store time as text. ParseReportValue reads the
 * report cells that the query returns as text.
 */
#include "dblog/LogQuery.h"

#include <charconv>
#include <ctime>

namespace qv::dblog
{
namespace
{
// The column order here must match the arrKinds that BuildLogQuery sets for each table.
constexpr const char* kActivitySelect =
    "SELECT APP_ID, APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE FROM "
    "QV_APPLOG WHERE ";
constexpr const char* kReportSelect =
    "SELECT REP_ID, REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, REP_CPULOAD, REP_CPUTHREADS, "
    "REP_CPUPROCESSES, REP_DISKREAD, REP_DISKWRITE, REP_DISKFREE, REP_MEMUSED, REP_MEMPAGES, "
    "REP_MEMPAGEFILE, REP_NETSEND, REP_NETRECEIVE, REP_NETLINK FROM QV_REPORTLOG WHERE ";

// '!' is no escape character in any system's string literals, unlike the backslash (MySQL), so
// the clause reads the same on all of them.
constexpr char kEscape = '!';

BatchColumn TextParam(std::string strText)
{
    BatchColumn column;
    column.arrText.push_back(std::move(strText));
    return column;
}

// The value is always text; bTimestamp only tells the binder to bind it as a timestamp.
BatchColumn TimeParam(int64_t nTime, DatabaseSystem system)
{
    BatchColumn column = TextParam(FormatFilterTime(nTime));
    column.bTimestamp = !StoresTimeAsText(system);
    return column;
}

BatchColumn NumberParam(int64_t nValue)
{
    BatchColumn column;
    column.bText = false;
    column.arrNumber.push_back(nValue);
    return column;
}

bool OnlyStars(std::string_view str)
{
    // An empty pattern is not "only stars", so it does not match every row.
    return !str.empty() && str.find_first_not_of('*') == std::string_view::npos;
}
} // namespace

bool ApplyPreset(int nPreset, int64_t nNow, int64_t& nFrom, int64_t& nTo)
{
    static constexpr int64_t s_arrSpans[] = {3600, 86400, 7 * 86400};
    if (nPreset < kPresetLastHour || nPreset > kPresetLastWeek)
        return false;
    // For example, nNow 1000 with kPresetLastHour gives nTo 1060 and nFrom -2540. The preset's
    // value indexes s_arrSpans.
    nTo = nNow + 60;
    nFrom = nTo - s_arrSpans[nPreset];
    return true;
}

std::string FormatFilterTime(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal = {};
    localtime_r(&t, &tmLocal);
    char szBuffer[32] = {};
    // Seconds are always written as 00, so 10:15:42 local time becomes "… 10:15:00".
    strftime(szBuffer, sizeof(szBuffer), "%Y-%m-%d %H:%M:00", &tmLocal);
    return szBuffer;
}

bool IsStrictDottedQuad(std::string_view strText)
{
    size_t nPos = 0;
    for (int nPart = 0; nPart < 4; ++nPart)
    {
        if (nPart > 0)
        {
            if (nPos >= strText.size() || strText[nPos] != '.')
                return false;
            ++nPos;
        }
        size_t nDigits = 0;
        int nValue = 0;
        while (nPos < strText.size() && strText[nPos] >= '0' && strText[nPos] <= '9' && nDigits < 4)
        {
            nValue = nValue * 10 + (strText[nPos] - '0');
            ++nPos;
            ++nDigits;
        }
        if (nDigits == 0 || nDigits > 3 || nValue > 255)
            return false;
    }
    return nPos == strText.size();
}

CHostCondition MakeHostCondition(std::string_view strPattern)
{
    CHostCondition condition;
    std::string strProbe(strPattern);
    for (char& c : strProbe)
    {
        if (c == '*')
            c = '0';
    }
    const bool bAddress = IsStrictDottedQuad(strProbe);
    // "*" and "*.*.*.*" mean every row: a LIKE '%' would still drop the rows whose column is
    // NULL (events of the workstation itself have no address).
    bool bAll = OnlyStars(strPattern);
    if (bAddress)
    {
        bAll = true;
        size_t nStart = 0;
        // An address pattern matches every row only when all four of its parts are nothing but
        // stars. bAddress guarantees three dots; on the last part nDot is npos, and substr takes
        // the rest of the text.
        for (int nPart = 0; nPart < 4; ++nPart)
        {
            const size_t nDot = strPattern.find('.', nStart);
            bAll = bAll && OnlyStars(strPattern.substr(nStart, nDot - nStart));
            nStart = nDot + 1;
        }
    }
    if (bAll)
        return condition;
    condition.column = bAddress ? CHostCondition::kAddress : CHostCondition::kName;
    // Example: "web_1*" becomes "web!_1%" and "10.*.*.5" becomes "10.%.%.5".
    for (char c : strPattern)
    {
        if (c == '*')
            condition.strLike += '%';
        else
        {
            if (c == '%' || c == '_' || c == kEscape)
                condition.strLike += kEscape;
            condition.strLike += c;
        }
    }
    return condition;
}

bool ReadsInPages(DatabaseSystem system)
{
    return system == DatabaseSystem::Sqlite || system == DatabaseSystem::MySql;
}

CLogStatement BuildLogQuery(const CLogFilter& filter, DatabaseSystem system, size_t nPageRows,
                            const CLogPageKey* pAfter)
{
    const bool bActivity = filter.table == LogTable::Activity;
    const std::string strPrefix = bActivity ? "APP_" : "REP_";
    CLogStatement stmt;
    stmt.strSql = bActivity ? kActivitySelect : kReportSelect;
    const CHostCondition host = MakeHostCondition(filter.strPattern);
    if (host.column != CHostCondition::kNone)
    {
        // The literal '!' in ESCAPE must stay equal to kEscape.
        stmt.strSql += "(" + strPrefix +
                       (host.column == CHostCondition::kAddress ? "HOSTADDRESS" : "HOSTNAME") +
                       " LIKE ? ESCAPE '!') AND ";
        stmt.arrParams.push_back(TextParam(host.strLike));
    }
    if (bActivity)
    {
        stmt.strSql += "(APP_TYPE <= ?) AND ";
        stmt.arrParams.push_back(NumberParam(filter.nLevel));
    }
    stmt.strSql += "(" + strPrefix + "ADDTIME BETWEEN ? AND ?)";
    // The parameter order is the key's time, filter.nTo, the key's time again, then the key's
    // identity. This matches the four '?' in the text. Rows at the key's time with a lower or
    // equal identity are left out.
    if (pAfter)
    {
        // The period now starts at the last row's time, where an index range can begin; of the
        // rows at that very time only those with a higher identity are left.
        BatchColumn key = TextParam(pAfter->strTime);
        key.bTimestamp = !StoresTimeAsText(system);
        stmt.arrParams.push_back(key);
        stmt.arrParams.push_back(TimeParam(filter.nTo, system));
        stmt.strSql += " AND ((" + strPrefix + "ADDTIME > ?) OR (" + strPrefix + "ID > ?))";
        stmt.arrParams.push_back(key);
        stmt.arrParams.push_back(NumberParam(pAfter->nId));
    }
    else
    {
        stmt.arrParams.push_back(TimeParam(filter.nFrom, system));
        stmt.arrParams.push_back(TimeParam(filter.nTo, system));
    }
    // Sorting by time and then identity matches the page key, so the last row of one page gives
    // the key of the next.
    stmt.strSql += " ORDER BY " + strPrefix + "ADDTIME, " + strPrefix + "ID";
    if (nPageRows > 0)
        stmt.strSql += " LIMIT " + std::to_string(nPageRows);
    // The four shared columns come first, then 2 more for activity or 12 for reports. That gives 6
    // and 16 columns, the counts of the two SELECTs.
    stmt.arrKinds = {ColumnKind::Integer, ColumnKind::Time, ColumnKind::Text, ColumnKind::Text};
    if (bActivity)
        stmt.arrKinds.insert(stmt.arrKinds.end(), {ColumnKind::Integer, ColumnKind::Text});
    else
        // As texts: the viewer decides what is a whole number within 64 bits.
        stmt.arrKinds.insert(stmt.arrKinds.end(), 12, ColumnKind::Text);
    return stmt;
}

CLogStatement BuildLogDelete(LogTable table, int64_t nFrom, int64_t nTo, DatabaseSystem system)
{
    CLogStatement stmt;
    // Deletes have no host or level condition. BETWEEN includes both ends, with the times cut to
    // their minute.
    stmt.strSql = table == LogTable::Activity
                      ? "DELETE FROM QV_APPLOG WHERE APP_ADDTIME BETWEEN ? AND ?"
                      : "DELETE FROM QV_REPORTLOG WHERE REP_ADDTIME BETWEEN ? AND ?";
    stmt.arrParams.push_back(TimeParam(nFrom, system));
    stmt.arrParams.push_back(TimeParam(nTo, system));
    return stmt;
}

bool ParseReportValue(std::string_view strText, uint64_t& nValue)
{
    if (strText.empty())
        return false;
    const char* pBegin = strText.data();
    const char* pEnd = strText.data() + strText.size();
    if (strText[0] == '-')
    {
        int64_t nSigned = 0;
        const auto result = std::from_chars(pBegin, pEnd, nSigned);
        if (result.ec != std::errc() || result.ptr != pEnd)
            return false;
        // "-1" reads as 18446744073709551615. A negative number below the int64 range fails.
        nValue = static_cast<uint64_t>(nSigned);
        return true;
    }
    // from_chars takes no '+'; digits only.
    const auto result = std::from_chars(pBegin, pEnd, nValue);
    return result.ec == std::errc() && result.ptr == pEnd;
}
} // namespace qv::dblog
