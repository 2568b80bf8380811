#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qv
{
// What a worker shares with the wait dialog that shows it: two busy flags the worker clears
// when done, the cancelled flag the dialog sets, and the message line. Thread-safe.
class CWaitProgress
{
public:
    std::atomic<int32_t> m_bBusy1{0};
    std::atomic<int32_t> m_bBusy2{0};
    std::atomic<int32_t> m_bCancelled{0};

    bool IsBusy() const { return m_bBusy1 != 0 || m_bBusy2 != 0; }
    void SetMessage(const std::string& strMessage)
    {
        std::lock_guard lock(m_mutex);
        m_strMessage = strMessage;
    }
    std::string Message() const
    {
        std::lock_guard lock(m_mutex);
        return m_strMessage;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_strMessage = "No Message...";
};
} // namespace qv
