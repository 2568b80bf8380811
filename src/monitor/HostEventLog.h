#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv
{
enum LogLevel : int32_t
{
    LOG_ERROR = 0,
    LOG_WARN = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
};

// Receives every recorded event for the activity log; the database writer implements it.
class IActivitySink
{
public:
    virtual ~IActivitySink() = default;
    virtual void Add(const std::string& strHostName, const std::string& strHostAddress,
                     int32_t nLevel, const std::string& strMessage) = 0;
};

IActivitySink* GetActivitySink();
void SetActivitySink(IActivitySink* pSink);

// One recorded event as the "Last Events" window shows it.
struct CHostEvent
{
    std::string strMessage;
    int32_t nThreadId = 0; // the kernel's id of the thread that logged (gettid)
    uint64_t nTick = 0;    // milliseconds of the monotonic clock
    int32_t nLevel = 0;
};

// A host's newest events in memory, newest first, and the hand-over of each to the activity
// log. The owner supplies its name and address through a callback, so the log never reads a
// string its owner's thread may be rewriting.
class HostEventLog
{
public:
    using NameAddressFn = std::function<void(std::string& strName, std::string& strAddress)>;

    explicit HostEventLog(NameAddressFn fnNameAddress, uint32_t nLevel = LOG_INFO);

    // The message, and the host's name and address handed to the activity sink, with control
    // characters escaped (EscapeControls), the message cut to kMaxMessage bytes.
    void LogError(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void LogInfo(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void LogDebug(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    void SetLevel(uint32_t nLevel) { m_nLevel = nLevel; }
    uint32_t Level() const { return m_nLevel; }
    uint64_t StartTick() const { return m_nStartTick; }
    // A copy of the events, newest first.
    std::vector<CHostEvent> Events() const;

    static constexpr size_t kMaxEntries = 1000;
    static constexpr size_t kMaxMessage = 1023; // the formatting buffer holds 1,024 bytes

private:
    void Record(int32_t nLevel, const char* pszFormat, va_list args);

    NameAddressFn m_fnNameAddress;
    std::atomic<uint32_t> m_nLevel;
    uint64_t m_nStartTick;
    mutable std::mutex m_cs;
    std::deque<CHostEvent> m_arrEvents;
};

uint64_t GetTickCount64Ms();
// The kernel's id of the calling thread (gettid), as the Last Events window shows it.
int32_t CurrentThreadId();
} // namespace qv
