#include "settings/SettingString.h"

namespace qv
{
CSettingString& CSettingString::operator=(const CSettingString& other)
{
    if (this != &other)
    {
        auto pText = other.Share();
        std::lock_guard lock(m_mutex);
        m_pText = std::move(pText);
    }
    return *this;
}

void CSettingString::Set(std::string str)
{
    // Built outside the lock: readers wait only for the pointer swap.
    auto pText = std::make_shared<const std::string>(std::move(str));
    std::lock_guard lock(m_mutex);
    m_pText.swap(pText);
}

std::shared_ptr<const std::string> CSettingString::Share() const
{
    std::lock_guard lock(m_mutex);
    return m_pText;
}
} // namespace qv
