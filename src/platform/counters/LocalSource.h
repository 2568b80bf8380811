// The workstation's own files, read directly. The system files stay open and are re-read with
// pread(); a root other than "/" reads a fixture tree laid out like the real one.
#pragma once

#include <string>
#include <vector>

#include "platform/counters/Snapshot.h"

namespace qv::pdh
{

class CLocalSource : public ISnapshotSource
{
public:
    explicit CLocalSource(std::string strRoot = "/");
    ~CLocalSource() override;
    CLocalSource(const CLocalSource&) = delete;
    CLocalSource& operator=(const CLocalSource&) = delete;

    std::uint32_t Connect(std::string& strError) override;
    std::uint32_t Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                          std::string& strError) override;
    std::uint32_t ReadRegistryTexts(CRegistryTexts& texts, std::string& strError) override;
    bool IsLocal() const override { return true; }

    // How old the mount table and the list of block devices may get.
    static constexpr std::int64_t SLOW_PARTS_REFRESH_NS = 10'000'000'000;

private:
    enum EFile
    {
        FILE_STAT,
        FILE_MEMINFO,
        FILE_VMSTAT,
        FILE_DISKSTATS,
        FILE_NETDEV,
        FILE_UPTIME,
        FILE_LOADAVG,
        FILE_MOUNTINFO,
        FILE_COUNT
    };
    bool ReadKept(EFile eFile, std::string& strText, std::string& strError);
    void ReadProcesses(const CCollectRequest& request, CRawSnapshot& snapshot);

    std::string m_strRoot;
    int m_arrFds[FILE_COUNT];
    std::string m_strMountInfo;
    std::vector<std::string> m_arrBlockDevices;
    std::int64_t m_nSlowTimeNs = 0;
};

// Reads a whole file into the text (empty when it cannot be opened); false when it failed.
bool ReadWholeFile(const std::string& strPath, std::string& strText);

std::int64_t MonotonicNowNs();

} // namespace qv::pdh
