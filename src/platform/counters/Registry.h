// A read-only registry view of a host's system information, answering the key paths and value
// names the host-information code reads, from the host's own files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qv::pdh
{

constexpr long REG_ERROR_SUCCESS = 0;
constexpr long REG_ERROR_FILE_NOT_FOUND = 2; // no such key or value
constexpr long REG_ERROR_ACCESS_DENIED = 5;  // the host refused the credentials
constexpr long REG_ERROR_BAD_NETPATH = 53;   // the host cannot be reached

constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_DWORD = 4;

struct CRegValue
{
    std::uint32_t nType = REG_SZ;
    std::string strValue;     // REG_SZ
    std::uint32_t nValue = 0; // REG_DWORD
};

// The texts the values come from, read on the host in one go.
struct CRegistryTexts
{
    std::string strOsRelease;     // /etc/os-release
    std::string strKernelRelease; // /proc/sys/kernel/osrelease
    std::string strRootBirth;     // birth time of / in seconds since 1970 ("0" or empty: unknown)
    std::string strBiosDate;      // /sys/class/dmi/id/bios_date, MM/DD/YYYY
};

// The values of a key from the texts; false when the service has no such key.
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion: ProductName (PRETTY_NAME), CurrentVersion
//     ("major.minor" of the kernel), CurrentBuildNumber (the rest of the kernel release),
//     InstallDate (REG_DWORD, birth time of the root file system; absent when unknown)
//   HARDWARE\DESCRIPTION\System: SystemBiosDate (MM/DD/YY)
bool BuildRegistryKey(const CRegistryTexts& texts, const std::string& strKeyPath,
                      std::map<std::string, CRegValue>& mapValues);

// Every value of the key in one round trip (HKEY_LOCAL_MACHINE implied; key paths compare
// without regard to case). REG_ERROR_* results.
long RegReadRemoteKey(const char* szMachine, const char* szKeyPath,
                      std::map<std::string, CRegValue>& mapValues);
long RegReadRemoteValue(const char* szMachine, const char* szKeyPath, const char* szValueName,
                        CRegValue& value);

} // namespace qv::pdh
