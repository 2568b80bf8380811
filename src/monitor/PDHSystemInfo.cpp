/*
 * Reads the host's software and hardware registry keys through m_pPdh and turns version, build,
 * service pack, product name, install time and BIOS date into display text, stored under m_cs for
 * the getters. SetupWindowsVariables returns -1 or -2 when a key can't be read, and the previously
 * stored text is then left unchanged.
 */
#include <cstdlib>

#include "common/StringFormat.h"
#include "format/DateTimeFormat.h"
#include "monitor/PDH.h"

namespace qv
{
namespace
{
constexpr const char* kSoftwareKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kHardwareKey = "HARDWARE\\DESCRIPTION\\System";

// A missing name, or a value that is not of type REG_SZ, gives empty text.
std::string ReadString(const std::map<std::string, pdh::CRegValue>& mapValues, const char* pszName)
{
    auto it = mapValues.find(pszName);
    return it != mapValues.end() && it->second.nType == pdh::REG_SZ ? it->second.strValue
                                                                    : std::string();
}

int32_t LeadingNumber(const std::string& str)
{
    // Parses digits until the first non-digit, so "6.1" gives 6; text with no leading digits gives
    // 0.
    return static_cast<int32_t>(std::strtol(str.c_str(), nullptr, 10));
}
} // namespace

// MM/DD/YY: year from the last two characters (1970..2069), month at the start of the last
// eight, day at the start of the last five. Anything shorter gives an empty text.
std::string FormatBiosDate(const std::string& strBiosDate)
{
    // Trace for "03/15/07": the year from "07" is 7, which becomes 2007; the month from the whole
    // text is 3; the day from "15/07" is 15.
    if (strBiosDate.size() < 8)
        return {};
    size_t n = strBiosDate.size();
    int nYear = LeadingNumber(strBiosDate.substr(n - 2));
    nYear += nYear > 69 ? 1900 : 2000;
    int nMonth = LeadingNumber(strBiosDate.substr(n - 8));
    int nDay = LeadingNumber(strBiosDate.substr(n - 5));
    return FormatLongDate(nYear, nMonth, nDay);
}

int CPDH::SetupWindowsVariables()
{
    m_log.LogDebug("CPDH::SetupWindowsVariables()");
    std::string strAddress = GetAddress();
    std::string strMachine = "\\\\" + strAddress;
    std::map<std::string, pdh::CRegValue> mapSoftware, mapHardware;
    long nStatus = m_pPdh->RegReadKey(strAddress, kSoftwareKey, mapSoftware);
    if (nStatus != 0)
    {
        m_log.LogDebug("MyRegConnectRegistry1(%s), error: 0x%08X", strMachine.c_str(),
                       static_cast<unsigned>(nStatus));
        return -1;
    }
    nStatus = m_pPdh->RegReadKey(strAddress, kHardwareKey, mapHardware);
    if (nStatus != 0)
    {
        m_log.LogDebug("MyRegConnectRegistry2(%s), error: 0x%08X", strMachine.c_str(),
                       static_cast<unsigned>(nStatus));
        return -2;
    }
    std::string strVersion = ReadString(mapSoftware, "CurrentVersion");
    std::string strBuild = ReadString(mapSoftware, "CurrentBuildNumber");
    std::string strCsd = ReadString(mapSoftware, "CSDVersion");
    std::string strProduct = ReadString(mapSoftware, "ProductName");
    int64_t nInstallDate = 0;
    if (auto it = mapSoftware.find("InstallDate");
        it != mapSoftware.end() && it->second.nType == pdh::REG_DWORD)
        nInstallDate = it->second.nValue;
    std::string strBios = ReadString(mapHardware, "SystemBiosDate");

    // "6.1" gives major 6 and minor 1. Without a dot the minor repeats the major, so "5" gives 5
    // and 5.
    int32_t nMajor = LeadingNumber(strVersion);
    size_t nDot = strVersion.find('.');
    int32_t nMinor =
        nDot == std::string::npos ? nMajor : LeadingNumber(strVersion.substr(nDot + 1));

    // The lock is taken only after the registry reads, so a slow remote read does not block the
    // getters.
    std::lock_guard lock(m_cs);
    m_nMajorVersion = nMajor;
    m_nMinorVersion = nMinor;
    // Major version 4 gets a fixed name; every other version uses ProductName, which may be empty.
    m_strOsName = nMajor == 4 ? "Microsoft Windows NT" : strProduct;
    m_strOsVersion =
        strCsd.empty() ? Format("%s.%s", strVersion.c_str(), strBuild.c_str())
                       : Format("%s.%s (%s)", strVersion.c_str(), strBuild.c_str(), strCsd.c_str());
    // A host that cannot tell its installation time shows no date rather than 1 January 1970.
    m_strInstallDate = nInstallDate == 0 ? std::string()
                                         : Format("%s (%s)", FormatLongDate(nInstallDate).c_str(),
                                                  FormatLocalTime(nInstallDate, "%X").c_str());
    m_strBiosDate = FormatBiosDate(strBios);
    return 0;
}

std::string CPDH::GetOsName() const
{
    std::lock_guard lock(m_cs);
    return m_strOsName;
}

std::string CPDH::GetOsVersion() const
{
    std::lock_guard lock(m_cs);
    return m_strOsVersion;
}

std::string CPDH::GetInstallDate() const
{
    std::lock_guard lock(m_cs);
    return m_strInstallDate;
}

std::string CPDH::GetBiosDate() const
{
    std::lock_guard lock(m_cs);
    return m_strBiosDate;
}
} // namespace qv
