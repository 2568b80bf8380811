// The service end to end on two real collections captured one second apart (fixtures/tree_before
// and tree_after), read through the workstation source pointed at the fixture trees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "platform/counters/CounterService.h"
#include "platform/counters/LocalSource.h"

namespace qv::pdh
{
namespace
{

// The fixture root that every test source reads under.
const std::string s_strFixtures = std::string(QV_TEST_DATA_DIR) + "/fixtures/";

// Plays the fixture tree of the current stage: "before" until the test moves the stage on to
// "after", one second later.
class CFixtureStageSource : public ISnapshotSource
{
public:
    // The stage is shared with the test, so the test can move it between two collections.
    explicit CFixtureStageSource(std::shared_ptr<std::atomic<int>> pStage)
        : m_pStage(std::move(pStage))
    {
    }
    // Nothing to connect to; the trees are read on demand.
    std::uint32_t Connect(std::string&) override { return ERROR_SUCCESS; }
    // Each call builds a fresh CLocalSource rooted at the current stage's tree. It then sets the
    // monotonic time to the stage in seconds, so stage 0 then stage 1 gives rates an elapsed time
    // of exactly 1000000000 ns.
    std::uint32_t Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                          std::string& strError) override
    {
        const int nStage = m_pStage->load();
        CLocalSource source(s_strFixtures + (nStage == 0 ? "tree_before" : "tree_after"));
        const std::uint32_t nStatus = source.Collect(request, snapshot, strError);
        snapshot.nMonotonicNs = static_cast<std::int64_t>(nStage) * 1000000000;
        return nStatus;
    }
    // Registry texts always come from the first tree, whatever the stage.
    std::uint32_t ReadRegistryTexts(CRegistryTexts& texts, std::string& strError) override
    {
        return CLocalSource(s_strFixtures + "tree_before").ReadRegistryTexts(texts, strError);
    }
    // Reported as local, like the workstation source it wraps.
    bool IsLocal() const override { return true; }

private:
    std::shared_ptr<std::atomic<int>> m_pStage;
};

// The factory ignores the machine name, the local flag and the credentials. Every source it makes
// reads the same pStage. By default the stage stays at 0, which suits tests that collect once or
// not at all.
CCounterService::SourceFactory
FixtureFactory(std::shared_ptr<std::atomic<int>> pStage = std::make_shared<std::atomic<int>>(0))
{
    return [pStage](const std::string&, bool, const CMachineCredentials&)
    { return std::make_unique<CFixtureStageSource>(pStage); };
}

// Splits a list of NUL-terminated strings that ends with an empty string. A buffer that starts
// with NUL gives no entries.
std::vector<std::string> MultiSz(const char* msz)
{
    std::vector<std::string> arr;
    for (const char* p = msz; *p != 0; p += std::strlen(p) + 1)
        arr.emplace_back(p);
    return arr;
}

// Enumerates one object with a 102400-byte buffer each for counters and instances, and returns
// only the instances. A failed EXPECT_EQ does not stop the test, so the buffer is still parsed.
std::vector<std::string> Instances(CCounterService& service, const char* szObject)
{
    std::vector<char> arrCounters(102400), arrInstances(102400);
    std::uint32_t nCounters = 102400, nInstances = 102400;
    EXPECT_EQ(service.EnumObjectItems("fixture", szObject, arrCounters.data(), &nCounters,
                                      arrInstances.data(), &nInstances),
              ERROR_SUCCESS);
    return MultiSz(arrInstances.data());
}

// _Total leads the processor, disk and paging-file lists. Network interfaces have no _Total, and
// Memory has no instances at all.
TEST(CountersService, InstancesOfEveryObject)
{
    CCounterService service(FixtureFactory());
    ASSERT_EQ(service.ConnectMachine("fixture"), ERROR_SUCCESS);
    EXPECT_EQ(Instances(service, "Processor"), (std::vector<std::string>{"_Total", "0", "1"}));
    // The bind mount of the root device and the file systems without a device are left out.
    EXPECT_EQ(Instances(service, "LogicalDisk"), (std::vector<std::string>{"_Total", "/"}));
    EXPECT_EQ(Instances(service, "PhysicalDisk"), (std::vector<std::string>{"_Total", "vda"}));
    EXPECT_EQ(Instances(service, "Network Interface"),
              (std::vector<std::string>{"ifb0", "ifb1", "eth0", "qv-ssh0"}));
    EXPECT_EQ(Instances(service, "Paging File"), (std::vector<std::string>{"_Total"}));
    EXPECT_EQ(Instances(service, "Memory"), std::vector<std::string>{});
}

// The first call passes a null buffer and length 0 and gets PDH_MORE_DATA with the length needed.
// The second call passes a buffer of that length and succeeds.
TEST(CountersService, EnumerationBuffersFollowTheCallingConvention)
{
    CCounterService service(FixtureFactory());
    std::uint32_t nLength = 0;
    EXPECT_EQ(service.EnumObjects("fixture", nullptr, &nLength, true), PDH_MORE_DATA);
    std::vector<char> arr(nLength);
    EXPECT_EQ(service.EnumObjects("fixture", arr.data(), &nLength, true), ERROR_SUCCESS);
    const auto arrObjects = MultiSz(arr.data());
    EXPECT_NE(std::find(arrObjects.begin(), arrObjects.end(), "Network Interface"),
              arrObjects.end());
    std::uint32_t nCounters = 0, nInstances = 0;
    EXPECT_EQ(
        service.EnumObjectItems("fixture", "Processor", nullptr, &nCounters, nullptr, &nInstances),
        PDH_MORE_DATA);
    // The length counts each of "_Total", "0" and "1" with its NUL, plus the closing NUL: 7 + 2 +
    // 2 + 1 = 12.
    EXPECT_EQ(nInstances, std::strlen("_Total") + 1 + 2 + 2 + 1);
    // An object missing from the table is refused even in a size-only call.
    EXPECT_EQ(service.EnumObjectItems("fixture", "Thermal Zone", nullptr, &nCounters, nullptr,
                                      &nInstances),
              PDH_CSTATUS_NO_OBJECT);
}

// Collects once at stage 0 and once at stage 1. Then every counter's formatted value is checked
// against a number worked out by hand. Rates and percentages use both samples; gauges use the
// latest.
TEST(CountersService, ValuesOfTwoCollectionsOneSecondApart)
{
    auto pStage = std::make_shared<std::atomic<int>>(0);
    CCounterService service(FixtureFactory(pStage));
    // No ConnectMachine call comes first; enumerating the machine succeeds on its own.
    EXPECT_EQ(Instances(service, "Process").front(), "process_api"); // pid 1 of the capture
    PDH_HQUERY hQuery = nullptr;
    ASSERT_EQ(service.OpenQuery(&hQuery), ERROR_SUCCESS);
    // Expected values worked out by hand from the two captured trees.
    struct CCase
    {
        const char* szPath;
        std::int64_t nExpected;
        // AddCounter fills this handle in the loop below, so the array is not const.
        PDH_HCOUNTER hCounter = nullptr;
    };
    CCase arrCases[] = {
        {"\\\\fixture\\Processor(_Total)\\% Processor Time", 63},
        {"\\\\fixture\\Processor(0)\\% Processor Time", 27},
        {"\\\\fixture\\Processor(1)\\% Processor Time", 100},
        {"\\\\fixture\\System\\System Up Time", 1306},
        {"\\\\fixture\\System\\Processes", 1},
        {"\\\\fixture\\System\\Threads", 164},
        {"\\\\fixture\\Objects\\Threads", 164},
        {"\\\\fixture\\Memory\\Committed Bytes", 1892937728},
        {"\\\\fixture\\Memory\\Pages/sec", 0},
        {"\\\\fixture\\Memory\\Page Faults/sec", 14732},
        {"\\\\fixture\\Paging File(_Total)\\% Usage", 0},
        {"\\\\fixture\\LogicalDisk(/)\\Disk Read Bytes/sec", 16384},
        {"\\\\fixture\\LogicalDisk(/)\\Disk Write Bytes/sec", 9261056},
        {"\\\\fixture\\LogicalDisk(/)\\% Disk Read Time", 1},
        {"\\\\fixture\\LogicalDisk(/)\\% Disk Write Time", 21},
        {"\\\\fixture\\PhysicalDisk(_Total)\\Disk Write Bytes/sec", 9261056},
        {"\\\\fixture\\Network Interface(eth0)\\Current Bandwidth", 10000000000},
        {"\\\\fixture\\Network Interface(ifb0)\\Bytes Received/sec", 0},
        {"\\\\fixture\\Process(process_api#0)\\ID Process", 1},
        {"\\\\fixture\\Process(process_api#0)\\Thread Count", 44},
        {"\\\\fixture\\Process(process_api#0)\\Working Set", 4475 * 4096}, // statm resident
        {"\\\\fixture\\Process(process_api#0)\\Working Set Peak", 19916 * 1024},
        {"\\\\fixture\\Process(process_api#0)\\Private Bytes", 13646 * 4096}, // statm data
        {"\\\\fixture\\Process(process_api#0)\\Page File Bytes", 0},
        {"\\\\fixture\\Process(process_api#0)\\Priority Base", 13},
        {"\\\\fixture\\Process(process_api#0)\\Elapsed Time", 1306},
        {"\\\\fixture\\Process(process_api#0)\\Handle Count", 3},
        {"\\\\fixture\\Process(process_api#0)\\% Processor Time", 0},
        {"\\\\fixture\\Process(process_api#0)\\IO Data Bytes/sec", 0},
    };
    for (CCase& c : arrCases)
        ASSERT_EQ(service.AddCounter(hQuery, c.szPath, &c.hCounter), ERROR_SUCCESS) << c.szPath;
    ASSERT_EQ(service.CollectQueryData(hQuery), ERROR_SUCCESS);
    *pStage = 1;
    // The stage was moved to 1 just before this call, so this collection reads tree_after one
    // second later.
    ASSERT_EQ(service.CollectQueryData(hQuery), ERROR_SUCCESS);
    for (const CCase& c : arrCases)
    {
        PDH_FMT_COUNTERVALUE value;
        // PDH_FMT_LARGE puts the value in largeValue as a 64-bit integer.
        ASSERT_EQ(service.GetFormattedCounterValue(c.hCounter, PDH_FMT_LARGE, nullptr, &value),
                  ERROR_SUCCESS)
            << c.szPath;
        EXPECT_EQ(value.CStatus, PDH_CSTATUS_VALID_DATA) << c.szPath;
        EXPECT_EQ(value.largeValue, c.nExpected) << c.szPath;
    }
    EXPECT_EQ(service.CloseQuery(hQuery), ERROR_SUCCESS);
}

// "sleep" runs in the first tree and is gone from the second. Its counter fails to format, with
// PDH_INVALID_DATA returned and NO_INSTANCE in CStatus, while the process still running formats as
// usual.
TEST(CountersService, ProcessThatEndedBetweenTwoCollections)
{
    auto pStage = std::make_shared<std::atomic<int>>(0);
    CCounterService service(FixtureFactory(pStage));
    PDH_HQUERY hQuery = nullptr;
    ASSERT_EQ(service.OpenQuery(&hQuery), ERROR_SUCCESS);
    PDH_HCOUNTER hSleep = nullptr, hLiving = nullptr;
    // The enumeration took the first tree, where "sleep" still ran.
    ASSERT_EQ(
        service.AddCounter(hQuery, "\\\\fixture\\Process(sleep#0)\\% Processor Time", &hSleep),
        ERROR_SUCCESS);
    ASSERT_EQ(service.AddCounter(hQuery, "\\\\fixture\\Process(process_api#0)\\% Processor Time",
                                 &hLiving),
              ERROR_SUCCESS);
    ASSERT_EQ(service.CollectQueryData(hQuery), ERROR_SUCCESS);
    *pStage = 1;
    ASSERT_EQ(service.CollectQueryData(hQuery), ERROR_SUCCESS);
    PDH_FMT_COUNTERVALUE value;
    EXPECT_EQ(service.GetFormattedCounterValue(hSleep, PDH_FMT_LARGE, nullptr, &value),
              PDH_INVALID_DATA);
    EXPECT_EQ(value.CStatus, PDH_CSTATUS_NO_INSTANCE);
    EXPECT_EQ(service.GetFormattedCounterValue(hLiving, PDH_FMT_LARGE, nullptr, &value),
              ERROR_SUCCESS);
    EXPECT_EQ(service.RemoveCounter(hSleep), ERROR_SUCCESS);
    // A handle that was already removed is no longer known.
    EXPECT_EQ(service.RemoveCounter(hSleep), PDH_INVALID_HANDLE);
    EXPECT_EQ(service.CloseQuery(hQuery), ERROR_SUCCESS);
}

// Each refusal must also clear the output handle. An instance the object lacks, an instance on an
// object without instances, and a missing instance where one is needed all give NO_INSTANCE.
TEST(CountersService, AddCounterRefusals)
{
    CCounterService service(FixtureFactory());
    PDH_HQUERY hQuery = nullptr;
    ASSERT_EQ(service.OpenQuery(&hQuery), ERROR_SUCCESS);
    const std::pair<const char*, PDH_STATUS> arrCases[] = {
        {"\\\\fixture\\Processor(7)\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\Process(nosuch#0)\\ID Process", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\Process(process_api#1)\\ID Process", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\LogicalDisk(/run/netns)\\Free Megabytes", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\Memory(0)\\Committed Bytes", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\Processor\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
        {"\\\\fixture\\Thermal Zone\\Temperature", PDH_CSTATUS_NO_OBJECT},
        {"\\\\fixture\\Memory\\Temperature", PDH_CSTATUS_NO_COUNTER},
        {"\\\\fixture\\Memory\\Free Megabytes", PDH_CSTATUS_NO_COUNTER},
        {"no path", PDH_CSTATUS_BAD_COUNTERNAME},
    };
    for (const auto& [szPath, nStatus] : arrCases)
    {
        // A non-null start shows whether AddCounter clears the handle on refusal.
        PDH_HCOUNTER hCounter = reinterpret_cast<PDH_HCOUNTER>(1);
        EXPECT_EQ(service.AddCounter(hQuery, szPath, &hCounter), nStatus) << szPath;
        EXPECT_EQ(hCounter, nullptr) << szPath;
    }
    PDH_HCOUNTER hCounter = nullptr;
    // A value that OpenQuery never returned.
    EXPECT_EQ(service.AddCounter(reinterpret_cast<PDH_HQUERY>(12345),
                                 "\\\\fixture\\Memory\\Pages/sec", &hCounter),
              PDH_INVALID_HANDLE);
    EXPECT_EQ(service.CollectQueryData(hQuery), PDH_NO_DATA); // nothing was added
    EXPECT_EQ(service.CloseQuery(hQuery), ERROR_SUCCESS);
    // A query that is already closed is no longer known.
    EXPECT_EQ(service.CloseQuery(hQuery), PDH_INVALID_HANDLE);
}

// Before any collection even a gauge has no value. After one collection the gauge formats, but the
// rate still reports invalid data in both the return value and CStatus.
TEST(CountersService, RateBeforeTheSecondCollectionIsNotYetValid)
{
    CCounterService service(FixtureFactory());
    PDH_HQUERY hQuery = nullptr;
    ASSERT_EQ(service.OpenQuery(&hQuery), ERROR_SUCCESS);
    PDH_HCOUNTER hRate = nullptr, hGauge = nullptr;
    ASSERT_EQ(service.AddCounter(hQuery, "\\\\fixture\\Memory\\Pages/sec", &hRate), ERROR_SUCCESS);
    ASSERT_EQ(service.AddCounter(hQuery, "\\\\fixture\\Memory\\Committed Bytes", &hGauge),
              ERROR_SUCCESS);
    PDH_FMT_COUNTERVALUE value;
    EXPECT_EQ(service.GetFormattedCounterValue(hGauge, PDH_FMT_LARGE, nullptr, &value),
              PDH_INVALID_DATA);
    ASSERT_EQ(service.CollectQueryData(hQuery), ERROR_SUCCESS);
    EXPECT_EQ(service.GetFormattedCounterValue(hRate, PDH_FMT_LARGE, nullptr, &value),
              PDH_INVALID_DATA);
    EXPECT_EQ(value.CStatus, PDH_CSTATUS_INVALID_DATA);
    EXPECT_EQ(service.GetFormattedCounterValue(hGauge, PDH_FMT_LARGE, nullptr, &value),
              ERROR_SUCCESS);
    // A format value the service does not accept is refused before any value is looked at.
    EXPECT_EQ(service.GetFormattedCounterValue(hGauge, 0x10, nullptr, &value),
              PDH_INVALID_ARGUMENT);
    EXPECT_EQ(service.CloseQuery(hQuery), ERROR_SUCCESS);
}

// On success nSize holds the name's length without its NUL, 9 here. A buffer too small gives
// PDH_INSUFFICIENT_BUFFER and the size needed with the NUL, 10.
TEST(CountersService, NameLookupByIndex)
{
    CCounterService service(FixtureFactory());
    char szName[1024];
    std::uint32_t nSize = sizeof(szName);
    ASSERT_EQ(service.LookupPerfNameByIndex("fixture", 238, szName, &nSize), ERROR_SUCCESS);
    EXPECT_STREQ(szName, "Processor");
    EXPECT_EQ(nSize, 9u);
    nSize = 3;
    EXPECT_EQ(service.LookupPerfNameByIndex("fixture", 238, szName, &nSize),
              PDH_INSUFFICIENT_BUFFER);
    EXPECT_EQ(nSize, 10u);
    nSize = sizeof(szName);
    // An empty slot still succeeds.
    ASSERT_EQ(service.LookupPerfNameByIndex("fixture", 3, szName, &nSize), ERROR_SUCCESS);
    EXPECT_EQ(nSize, 0u); // an empty slot: the caller falls back to its own table
    // An index past the end of the table is refused, unlike an empty slot.
    EXPECT_EQ(service.LookupPerfNameByIndex("fixture", 5000, szName, &nSize), PDH_INVALID_ARGUMENT);
}

// Registry values come through the source's ReadRegistryTexts, which reads the first tree. The
// version checked here is the part of its kernel release before the second dot.
TEST(CountersService, RegistryFromTheMachinesFiles)
{
    CCounterService service(FixtureFactory());
    std::map<std::string, CRegValue> map;
    ASSERT_EQ(
        service.ReadRegistryKey("fixture", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", map),
        REG_ERROR_SUCCESS);
    EXPECT_EQ(map["ProductName"].strValue, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(map["CurrentVersion"].strValue, "6.18");
    // An unknown key gives REG_ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(service.ReadRegistryKey("fixture", "SOFTWARE\\Nothing", map),
              REG_ERROR_FILE_NOT_FOUND);
}

// The service asks the workstation rule once per machine: a workstation name gets the local
// source and needs no probe; any other name gets a remote one.
TEST(CountersService, WorkstationGetsTheLocalSource)
{
    // Records the local flag the service passed for each name the factory receives.
    std::map<std::string, bool> mapLocal;
    CCounterService service(
        [&mapLocal](const std::string& strName, bool bLocal, const CMachineCredentials&)
        {
            mapLocal[strName] = bLocal;
            return std::make_unique<CFixtureStageSource>(std::make_shared<std::atomic<int>>(0));
        });
    // Names reach the factory lower-cased and without leading backslashes. The empty name and
    // "LocalHost" both become "localhost", so five names leave four entries.
    for (const char* szName : {"", "LocalHost", "\\\\127.0.0.1", "::1", "10.77.1.10"})
        ASSERT_EQ(service.ConnectMachine(szName), ERROR_SUCCESS) << szName;
    EXPECT_EQ(mapLocal,
              (std::map<std::string, bool>{
                  {"localhost", true}, {"127.0.0.1", true}, {"::1", true}, {"10.77.1.10", false}}));
    // Probing a workstation name returns 0 at once, within the 100 given.
    EXPECT_EQ(service.ProbeMachine("127.0.0.1", 100), 0);
}

// Many monitor threads, each with its own queries, sharing the machines.
TEST(CountersService, ManyThreadsAtOnce)
{
    // Default construction reads the files of the machine running the test.
    CCounterService service; // the workstation's real files
    std::vector<std::thread> arrThreads;
    std::atomic<int> nFailures{0};
    for (int t = 0; t < 8; ++t)
        arrThreads.emplace_back(
            [&service, &nFailures, t]
            {
                // Even and odd threads use two names for the same workstation.
                const char* szMachine = t % 2 == 0 ? "localhost" : "127.0.0.1";
                for (int nRound = 0; nRound < 5; ++nRound)
                {
                    PDH_HQUERY hQuery = nullptr;
                    if (service.OpenQuery(&hQuery) != ERROR_SUCCESS)
                    {
                        ++nFailures;
                        return;
                    }
                    PDH_HCOUNTER hCpu = nullptr, hMem = nullptr, hSelf = nullptr;
                    const std::string strBase = std::string("\\\\") + szMachine;
                    bool bOk =
                        service.AddCounter(
                            hQuery, (strBase + "\\Processor(_Total)\\% Processor Time").c_str(),
                            &hCpu) == ERROR_SUCCESS &&
                        service.AddCounter(hQuery, (strBase + "\\Memory\\Committed Bytes").c_str(),
                                           &hMem) == ERROR_SUCCESS;
                    // Enumerating Process here gives the first process instance for the Working
                    // Set counter below.
                    std::vector<char> arrItems(102400), arrInstances(102400);
                    std::uint32_t nItems = 102400, nInstances = 102400;
                    bOk = bOk && service.EnumObjectItems(szMachine, "Process", arrItems.data(),
                                                         &nItems, arrInstances.data(),
                                                         &nInstances) == ERROR_SUCCESS;
                    if (bOk)
                        service.AddCounter(hQuery,
                                           (strBase + "\\Process(" +
                                            MultiSz(arrInstances.data()).front() +
                                            "#0)\\Working Set")
                                               .c_str(),
                                           &hSelf);
                    // Two collections give the processor rate its previous sample.
                    bOk = bOk && service.CollectQueryData(hQuery) == ERROR_SUCCESS &&
                          service.CollectQueryData(hQuery) == ERROR_SUCCESS;
                    PDH_FMT_COUNTERVALUE value;
                    // The processor percentage must lie between 0 and 100, and committed memory
                    // must be above 0.
                    bOk = bOk &&
                          service.GetFormattedCounterValue(hCpu, PDH_FMT_LARGE, nullptr, &value) ==
                              ERROR_SUCCESS &&
                          value.largeValue >= 0 && value.largeValue <= 100;
                    bOk = bOk &&
                          service.GetFormattedCounterValue(hMem, PDH_FMT_LARGE, nullptr, &value) ==
                              ERROR_SUCCESS &&
                          value.largeValue > 0;
                    if (hSelf != nullptr)
                        service.GetFormattedCounterValue(hSelf, PDH_FMT_LARGE, nullptr, &value);
                    if (!bOk)
                        ++nFailures;
                    // The query is closed in every round, failed or not.
                    service.CloseQuery(hQuery);
                }
            });
    for (std::thread& thread : arrThreads)
        thread.join();
    EXPECT_EQ(nFailures.load(), 0);
}

} // namespace
} // namespace qv::pdh
