#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "common/MessageTarget.h"

namespace qv
{
// Host status messages queued by the monitor threads and taken by the console's own loop, which
// finds each message's host by its identity and drops the message when that host is gone.
class CStatusInbox : public IMessageTarget
{
public:
    bool Post(const CMessage& msg) override
    {
        std::lock_guard lock(m_mutex);
        m_arrMessages.push_back(msg);
        return true;
    }
    int64_t Send(const CMessage& msg) override
    {
        Post(msg);
        return 0;
    }
    std::vector<CMessage> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_arrMessages, {});
    }

private:
    std::mutex m_mutex;
    std::vector<CMessage> m_arrMessages;
};
} // namespace qv
