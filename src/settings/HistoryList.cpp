/*
 * Keeps a drop-down's history in memory and mirrors it as numbered string values, oldest first,
 * under a formatted key. LoadHistory replaces the list from the store. SaveHistory adds the typed
 * text, using Find to skip duplicates, and then rewrites the store. Remove changes only memory, so
 * the next SaveHistory carries the removal to the store.
 */
#include "settings/HistoryList.h"

#include <algorithm>
#include <cstdarg>

#include "common/StringFormat.h"
#include "platform/registry/RegistryKey.h"

namespace qv
{
void CHistoryList::LoadHistory(const std::string& strPrefix, const char* pszKeyFormat, ...)
{
    va_list args;
    va_start(args, pszKeyFormat);
    std::string strKey = FormatV(pszKeyFormat, args);
    va_end(args);

    m_arrEntries.clear();
    reg::RegistryKey key(m_pStore);
    key.Create(reg::RootKey::CurrentUser, "%s", strKey.c_str());
    for (size_t i = 0; i < m_nMaxEntries; ++i)
    {
        std::string str;
        // A failed read leaves the "" default, which ends the list just as an empty value does;
        // with prefix "url" this reads url0, url1, and so on.
        key.ReadString(Format("%s%zu", strPrefix.c_str(), i), str, "");
        if (str.empty())
            break;
        m_arrEntries.push_back(std::move(str));
    }
}

long CHistoryList::SaveHistory(const std::string& strPrefix, const std::string& strEditText,
                               const char* pszKeyFormat, ...)
{
    va_list args;
    va_start(args, pszKeyFormat);
    std::string strKey = FormatV(pszKeyFormat, args);
    va_end(args);

    // A text already listed keeps its place; it is not moved to the end.
    if (!strEditText.empty() && Find(strEditText) < 0)
    {
        // A list beyond the maximum would lose its newest entry on the next load.
        while (m_arrEntries.size() >= m_nMaxEntries)
            m_arrEntries.erase(m_arrEntries.begin());
        m_arrEntries.push_back(strEditText);
    }
    reg::RegistryKey key(m_pStore);
    long nStatus = key.Create(reg::RootKey::CurrentUser, "%s", strKey.c_str());
    if (nStatus != reg::ERROR_SUCCESS)
        return nStatus;
    for (size_t i = 0; i < m_arrEntries.size(); ++i)
    {
        // The first failure returns at once; values already written stay written.
        nStatus = key.WriteString(Format("%s%zu", strPrefix.c_str(), i), m_arrEntries[i]);
        if (nStatus != reg::ERROR_SUCCESS)
            return nStatus;
    }
    // Loading stops at the first gap, so the values left over from a longer list go.
    for (size_t i = m_arrEntries.size(); i <= m_nMaxEntries; ++i)
    {
        // The loop stops at the first value that is already missing. Example: a list of 2 that was
        // 4 deletes prefix2 and prefix3, then finds prefix4 missing and stops.
        nStatus = key.DeleteValue(Format("%s%zu", strPrefix.c_str(), i));
        if (nStatus == reg::ERROR_FILE_NOT_FOUND)
            break;
        if (nStatus != reg::ERROR_SUCCESS)
            return nStatus;
    }
    return reg::ERROR_SUCCESS;
}

int CHistoryList::Find(const std::string& strText) const
{
    auto it = std::find(m_arrEntries.begin(), m_arrEntries.end(), strText);
    return it == m_arrEntries.end() ? -1 : static_cast<int>(it - m_arrEntries.begin());
}

bool CHistoryList::Remove(size_t nIndex)
{
    if (nIndex >= m_arrEntries.size())
        return false;
    m_arrEntries.erase(m_arrEntries.begin() + static_cast<std::ptrdiff_t>(nIndex));
    return true;
}
} // namespace qv
