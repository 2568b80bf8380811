// A remote host's files, fetched with one shell script per collection: the script prints every
// file the collection needs with a header line before each, and the output is cut back into the
// same raw snapshot the workstation's source produces.
#pragma once

#include <memory>
#include <string>

#include "platform/counters/Pdh.h"
#include "platform/counters/Snapshot.h"

namespace qv::pdh
{

// Runs a script on the host and returns its standard output. Results are PDH statuses.
class IShellRunner
{
public:
    virtual ~IShellRunner() = default;
    virtual PDH_STATUS Open(std::string& strError) = 0;
    virtual PDH_STATUS Run(const std::string& strScript, std::string& strOutput,
                           std::string& strError) = 0;
    // Reads the items of BuildReadItems without the shell, as ssh::CSshShell::Read does; the
    // output is the script's. false when the runner or its host has no reader: then the script
    // is run instead. Otherwise nStatus is the result.
    virtual bool Read(const std::string& /*strItems*/, std::string& /*strOutput*/,
                      PDH_STATUS& /*nStatus*/, std::string& /*strError*/)
    {
        return false;
    }
};

// The script of one collection. Under bash (the transport's qv_cat) it starts no program on the
// host; under another sh one `head` that prints every file. With bSlowParts it adds the mount
// table, the block devices and, when free space is asked for, one `stat -f`.
std::string BuildCollectScript(const CCollectRequest& request, bool bSlowParts = true,
                               bool bBash = false);

// The same collection as the file reader's items (see ssh::CSshShell::Read); empty when the
// request needs the shell (free space: stat -f).
std::string BuildReadItems(const CCollectRequest& request, bool bSlowParts = true);

// Cuts the script's output into the snapshot (all but the timestamp).
bool ParseCollectOutput(const std::string& strOutput, const CCollectRequest& request,
                        CRawSnapshot& snapshot, std::string& strError);

class CShellSource : public ISnapshotSource
{
public:
    explicit CShellSource(std::unique_ptr<IShellRunner> pRunner);

    std::uint32_t Connect(std::string& strError) override;
    std::uint32_t Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                          std::string& strError) override;
    std::uint32_t ReadRegistryTexts(CRegistryTexts& texts, std::string& strError) override;
    bool IsLocal() const override { return false; }

    // How old a remote host's free-space figures, mount table and block devices may get.
    static constexpr std::int64_t SLOW_PARTS_REFRESH_NS = 30'000'000'000;

private:
    std::unique_ptr<IShellRunner> m_pRunner;
    std::string m_strScript, m_strItems, m_strOutput;
    std::vector<std::string> m_arrFsMounts;
    std::vector<CRawFs> m_arrFs;
    std::string m_strMountInfo;
    std::vector<std::string> m_arrBlockDevices;
    std::int64_t m_nSlowTimeNs = 0;
    std::uint64_t m_nPageSize = 4096;
    bool m_bBash = false;
};

// Runs scripts with a local shell, and with bReader the file reader under the local perl: the
// remote path's scripts, reader and parser without a network.
class CLocalShellRunner : public IShellRunner
{
public:
    explicit CLocalShellRunner(std::string strShell = "/bin/sh", bool bReader = false)
        : m_strShell(std::move(strShell)), m_bReader(bReader)
    {
    }
    PDH_STATUS Open(std::string& strError) override;
    PDH_STATUS Run(const std::string& strScript, std::string& strOutput,
                   std::string& strError) override;
    bool Read(const std::string& strItems, std::string& strOutput, PDH_STATUS& nStatus,
              std::string& strError) override;
    int Reads() const { return m_nReads; }

private:
    std::string m_strShell;
    bool m_bReader = false;
    int m_nReads = 0;
};

} // namespace qv::pdh
