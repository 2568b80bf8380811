// The performance counter service: the calling convention, names and status codes of the
// platform's Performance Data Helper, realised with procfs/sysfs of the workstation and of remote
// Linux hosts read over SSH. Objects and counters are named by their English performance names
// (PerfNames.h); every path is "\\machine\Object(instance)\Counter".
#pragma once

#include <cstdint>
#include <string>

namespace qv::pdh
{

using PDH_STATUS = std::uint32_t;
struct CPdhQueryTag;
struct CPdhCounterTag;
// Opaque handles; a stale or foreign handle is answered with PDH_INVALID_HANDLE, never a crash.
using PDH_HQUERY = CPdhQueryTag*;
using PDH_HCOUNTER = CPdhCounterTag*;

// Status values (the platform's numeric values).
constexpr PDH_STATUS ERROR_SUCCESS = 0x00000000;
constexpr PDH_STATUS PDH_CSTATUS_VALID_DATA = 0x00000000;
constexpr PDH_STATUS PDH_CSTATUS_NEW_DATA = 0x00000001;
constexpr PDH_STATUS PDH_CSTATUS_NO_MACHINE = 0x800007D0;
constexpr PDH_STATUS PDH_CSTATUS_NO_INSTANCE = 0x800007D1;
constexpr PDH_STATUS PDH_MORE_DATA = 0x800007D2;
constexpr PDH_STATUS PDH_CSTATUS_ITEM_NOT_VALIDATED = 0x800007D3;
constexpr PDH_STATUS PDH_RETRY = 0x800007D4;
constexpr PDH_STATUS PDH_NO_DATA = 0x800007D5;
constexpr PDH_STATUS PDH_CALC_NEGATIVE_DENOMINATOR = 0x800007D6;
constexpr PDH_STATUS PDH_CALC_NEGATIVE_TIMEBASE = 0x800007D7;
constexpr PDH_STATUS PDH_CALC_NEGATIVE_VALUE = 0x800007D8;
constexpr PDH_STATUS PDH_ASYNC_QUERY_TIMEOUT = 0x800007DB;
constexpr PDH_STATUS PDH_UNABLE_MAP_NAME_FILES = 0x80000BD5;
constexpr PDH_STATUS PDH_CSTATUS_NO_OBJECT = 0xC0000BB8;
constexpr PDH_STATUS PDH_CSTATUS_NO_COUNTER = 0xC0000BB9;
constexpr PDH_STATUS PDH_CSTATUS_INVALID_DATA = 0xC0000BBA;
constexpr PDH_STATUS PDH_MEMORY_ALLOCATION_FAILURE = 0xC0000BBB;
constexpr PDH_STATUS PDH_INVALID_HANDLE = 0xC0000BBC;
constexpr PDH_STATUS PDH_INVALID_ARGUMENT = 0xC0000BBD;
constexpr PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = 0xC0000BC0;
constexpr PDH_STATUS PDH_INSUFFICIENT_BUFFER = 0xC0000BC2;
constexpr PDH_STATUS PDH_CANNOT_CONNECT_MACHINE = 0xC0000BC3;
constexpr PDH_STATUS PDH_INVALID_PATH = 0xC0000BC4;
constexpr PDH_STATUS PDH_INVALID_INSTANCE = 0xC0000BC5;
constexpr PDH_STATUS PDH_INVALID_DATA = 0xC0000BC6;
constexpr PDH_STATUS PDH_ACCESS_DENIED = 0xC0000BDB;

constexpr std::uint32_t PDH_FMT_LONG = 0x00000100;
constexpr std::uint32_t PDH_FMT_DOUBLE = 0x00000200;
constexpr std::uint32_t PDH_FMT_LARGE = 0x00000400;
constexpr std::uint32_t PERF_DETAIL_WIZARD = 400;

struct PDH_FMT_COUNTERVALUE
{
    PDH_STATUS CStatus = PDH_CSTATUS_INVALID_DATA;
    union
    {
        std::int32_t longValue;
        double doubleValue;
        std::int64_t largeValue = 0;
    };
};

// How the service reaches a remote host. With bUsePassword the SSH session authenticates with
// strUser/strPassword (the host's login flag); otherwise with the current user's agent or keys
// (strUser, when not empty, still names the remote account). The password is never logged.
struct CMachineCredentials
{
    std::string strUser;
    std::string strPassword;
    bool bUsePassword = false;
    int nPort = 0;                // 0: ~/.ssh/config, else 22
    int nTimeoutMs = 10000;       // connect and per-collection time-out
    std::string strSshDir;        // empty: $HOME/.ssh
    std::string strPerl = "perl"; // see ssh::CSshTarget::strPerl
};

// Sets the credentials used for the machine's next connection. Changing them on a connected
// machine closes its session; the next call reconnects with the new ones.
PDH_STATUS PdhSetMachineCredentials(const char* szMachineName,
                                    const CMachineCredentials& credentials);

PDH_STATUS PdhConnectMachine(const char* szMachineName);
PDH_STATUS PdhLookupPerfNameByIndex(const char* szMachineName, std::uint32_t dwNameIndex,
                                    char* szNameBuffer, std::uint32_t* pcchNameBufferSize);
PDH_STATUS PdhEnumObjects(const char* szDataSource, const char* szMachineName, char* mszObjectList,
                          std::uint32_t* pcchBufferSize, std::uint32_t dwDetailLevel, int bRefresh);
PDH_STATUS PdhEnumObjectItems(const char* szDataSource, const char* szMachineName,
                              const char* szObjectName, char* mszCounterList,
                              std::uint32_t* pcchCounterListLength, char* mszInstanceList,
                              std::uint32_t* pcchInstanceListLength, std::uint32_t dwDetailLevel,
                              std::uint32_t dwFlags);
PDH_STATUS PdhOpenQuery(const char* szDataSource, std::uintptr_t dwUserData, PDH_HQUERY* phQuery);
PDH_STATUS PdhAddCounter(PDH_HQUERY hQuery, const char* szFullCounterPath,
                         std::uintptr_t dwUserData, PDH_HCOUNTER* phCounter);
PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER hCounter);
PDH_STATUS PdhCollectQueryData(PDH_HQUERY hQuery);
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER hCounter, std::uint32_t dwFormat,
                                       std::uint32_t* lpdwType, PDH_FMT_COUNTERVALUE* pValue);
PDH_STATUS PdhCloseQuery(PDH_HQUERY hQuery);

// The last connection or collection error of a machine in words ("10.77.1.10:22: host key
// changed (ssh-ed25519)"), for the caller's log. Empty when none.
std::string PdhGetMachineErrorText(const char* szMachineName);

// Reachability probe of the counter transport: 0 at once for the workstation itself, else a TCP
// connect to the machine's SSH port within the time-out (0 when it accepted, negative otherwise).
int PdhProbeMachine(const char* szMachineName, int nTimeoutMs);

} // namespace qv::pdh
