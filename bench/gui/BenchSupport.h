// What the window benchmarks measure besides time: how long the GUI thread's event loop went
// without turning, and the resident size.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::bench
{
// A 1 ms timer on the GUI thread: the longest gap between its ticks is the longest stall.
class CHeartbeat
{
public:
    CHeartbeat()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const qint64 nNow = m_clock.nsecsElapsed();
                             if (nNow - m_nLastNs > m_nMaxGapNs)
                             {
                                 m_nMaxGapNs = nNow - m_nLastNs;
                                 m_nMaxAtNs = nNow;
                             }
                             m_nLastNs = nNow;
                         });
        m_clock.start();
        m_timer.start();
    }
    // When the longest stall ended, in seconds since the last Take.
    double MaxAt() const { return (m_nMaxAtNs - m_nTakenNs) / 1e9; }
    // The longest stall since the last Take, in milliseconds; starts a new period.
    double TakeMaxMs()
    {
        m_nTakenNs = m_clock.nsecsElapsed();
        const double dMs = m_nMaxGapNs / 1e6;
        m_nMaxGapNs = 0;
        m_nLastNs = m_nTakenNs;
        return dMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nLastNs = 0;
    qint64 m_nMaxGapNs = 0;
    qint64 m_nMaxAtNs = 0;
    qint64 m_nTakenNs = 0;
};

inline long RssKb()
{
    std::ifstream file("/proc/self/status");
    std::string strLine;
    while (std::getline(file, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::atol(strLine.c_str() + 6);
    return 0;
}
} // namespace qv::bench
