#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/registry/RegistryStore.h"

namespace qv
{
// What an editable drop-down remembers of the user's typing (the logic of HistoryComboBox; the
// window only shows Entries()). Stored as string values prefix0, prefix1, ... under a key.
class CHistoryList
{
public:
    static constexpr size_t kDefaultMaxEntries = 500;

    explicit CHistoryList(reg::CRegistryStore* pStore = nullptr) : m_pStore(pStore) {}

    void SetMaxEntries(size_t nMax) { m_nMaxEntries = nMax > 0 ? nMax : 1; }
    size_t MaxEntries() const { return m_nMaxEntries; }
    const std::vector<std::string>& Entries() const { return m_arrEntries; }

    // Empties the list and reads prefix0, prefix1, ... under the formatted key, up to the first
    // missing or empty value or the maximum number of entries.
    void LoadHistory(const std::string& strPrefix, const char* pszKeyFormat, ...)
        __attribute__((format(printf, 3, 4)));
    // Adds the typed text when it is not empty and not yet listed (at the maximum, the oldest
    // entry makes room), then writes every entry and removes stored values beyond the list, so
    // entries deleted from the list do not come back. Returns 0 or the first failing status.
    long SaveHistory(const std::string& strPrefix, const std::string& strEditText,
                     const char* pszKeyFormat, ...) __attribute__((format(printf, 4, 5)));

    // Index of the entry equal to the text, -1 when none.
    int Find(const std::string& strText) const;
    // The Delete key in the dropped-down list.
    bool Remove(size_t nIndex);

private:
    reg::CRegistryStore* m_pStore;
    size_t m_nMaxEntries = kDefaultMaxEntries;
    std::vector<std::string> m_arrEntries;
};
} // namespace qv
