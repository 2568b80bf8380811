#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace qv
{
// A string field of the settings record. The user-interface thread replaces it as a whole while
// worker threads read it: a reader gets the old text or the new one, never a mix.
class CSettingString
{
public:
    CSettingString() : m_pText(std::make_shared<const std::string>()) {}
    CSettingString(const char* psz) : m_pText(std::make_shared<const std::string>(psz)) {}
    CSettingString(std::string str) : m_pText(std::make_shared<const std::string>(std::move(str)))
    {
    }
    CSettingString(const CSettingString& other) : m_pText(other.Share()) {}
    CSettingString& operator=(const CSettingString& other);
    CSettingString& operator=(std::string str)
    {
        Set(std::move(str));
        return *this;
    }
    CSettingString& operator=(const char* psz) { return *this = std::string(psz); }

    // A copy of the current text.
    std::string Get() const { return *Share(); }
    operator std::string() const { return Get(); }
    void Set(std::string str);
    // The current text without copying it; it stays valid however often the field changes.
    std::shared_ptr<const std::string> Share() const;

    bool operator==(const CSettingString& other) const { return Get() == other.Get(); }
    bool operator==(const std::string& str) const { return *Share() == str; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::string> m_pText;
};
} // namespace qv
