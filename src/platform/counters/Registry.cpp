/*
 * Builds a read-only, registry-like map of values from a host's text files. BuildRegistryKey
 * normalises the requested key path and answers two keys: the OS and kernel identity, and the
 * firmware date. Any other key gives false. RegReadRemoteKey hands the request to the counter
 * service, and RegReadRemoteValue reads the whole key that way before picking one value by name.
 */
#include "platform/counters/Registry.h"

#include <cstdlib>

#include "common/StringFormat.h"
#include "platform/counters/CounterService.h"

namespace qv::pdh
{

namespace
{

// Lower-cases and trims the path, strips one hive prefix and any trailing backslashes, so
// "HKLM\SOFTWARE\Foo\\" becomes "software\foo", the form the comparisons below expect.
std::string NormaliseKey(std::string str)
{
    str = ToLower(Trim(str));
    for (const char* szRoot : {"hkey_local_machine\\", "hklm\\"})
        if (str.starts_with(szRoot))
            str = str.substr(std::string(szRoot).size());
    while (!str.empty() && str.back() == '\\')
        str.pop_back();
    return str;
}

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
std::string OsReleaseValue(const std::string& strText, const std::string& strKey)
{
    // The first line that starts with the exact key followed by '=' wins, so an indented or
    // commented-out line never matches.
    for (const std::string& strLine : Split(strText, "\n"))
        if (strLine.starts_with(strKey + "="))
        {
            std::string strValue = Trim(strLine.substr(strKey.size() + 1));
            // Strips one pair of matching quotes, single or double: "\"Debian\"" gives Debian. A
            // lone quote or mismatched quotes stay as they are.
            if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
                strValue.back() == strValue.front())
                strValue = strValue.substr(1, strValue.size() - 2);
            return strValue;
        }
    // Empty when the key is absent, and the caller then leaves ProductName out.
    return {};
}

} // namespace

bool BuildRegistryKey(const CRegistryTexts& texts, const std::string& strKeyPath,
                      std::map<std::string, CRegValue>& mapValues)
{
    // Cleared first, so that a false result or an absent value never leaves entries from an
    // earlier call.
    mapValues.clear();
    const std::string strKey = NormaliseKey(strKeyPath);
    if (strKey == "software\\microsoft\\windows nt\\currentversion")
    {
        const std::string strName = OsReleaseValue(texts.strOsRelease, "PRETTY_NAME");
        if (!strName.empty())
            mapValues["ProductName"] = {REG_SZ, strName, 0};
        // 6.18.44-fc-v1607: "6.18" and "44-fc-v1607", so that version.build is the release.
        const std::string strRelease = Trim(texts.strKernelRelease);
        const std::size_t nFirst = strRelease.find('.');
        // For "6.1.0-18-amd64", nFirst is 1 and nSecond is 3, giving CurrentVersion "6.1" and
        // CurrentBuildNumber "0-18-amd64". For "6" there is no second dot, so the version is "6"
        // and the build is "0".
        const std::size_t nSecond =
            nFirst == std::string::npos ? std::string::npos : strRelease.find('.', nFirst + 1);
        if (!strRelease.empty())
        {
            mapValues["CurrentVersion"] = {REG_SZ, strRelease.substr(0, nSecond), 0};
            mapValues["CurrentBuildNumber"] = {
                REG_SZ,
                nSecond == std::string::npos ? std::string("0") : strRelease.substr(nSecond + 1),
                0};
        }
        // atoll gives 0 for empty or non-numeric text. Zero, negative values and anything above
        // the 32-bit range leave InstallDate absent.
        const long long nBirth = std::atoll(Trim(texts.strRootBirth).c_str());
        if (nBirth > 0 && nBirth <= 0xFFFFFFFFLL)
            mapValues["InstallDate"] = {REG_DWORD, {}, static_cast<std::uint32_t>(nBirth)};
        return true;
    }
    if (strKey == "hardware\\description\\system")
    {
        // The firmware gives MM/DD/YYYY; the registry value is MM/DD/YY.
        const std::string strDate = Trim(texts.strBiosDate);
        // "03/14/2023" keeps "03/14/" and appends "23", giving "03/14/23". Text in any other shape
        // is passed through unchanged.
        if (strDate.size() == 10 && strDate[2] == '/' && strDate[5] == '/')
            mapValues["SystemBiosDate"] = {REG_SZ, strDate.substr(0, 6) + strDate.substr(8), 0};
        else if (!strDate.empty())
            mapValues["SystemBiosDate"] = {REG_SZ, strDate, 0};
        return true;
    }
    return false;
}

long RegReadRemoteKey(const char* szMachine, const char* szKeyPath,
                      std::map<std::string, CRegValue>& mapValues)
{
    return GetCounterService().ReadRegistryKey(szMachine, szKeyPath, mapValues);
}

long RegReadRemoteValue(const char* szMachine, const char* szKeyPath, const char* szValueName,
                        CRegValue& value)
{
    std::map<std::string, CRegValue> mapValues;
    // An error from reading the key is returned unchanged. A null value name never matches, so it
    // gives REG_ERROR_FILE_NOT_FOUND.
    const long nResult = RegReadRemoteKey(szMachine, szKeyPath, mapValues);
    if (nResult != REG_ERROR_SUCCESS)
        return nResult;
    for (const auto& [strName, v] : mapValues)
        if (szValueName != nullptr && EqualsNoCase(strName, szValueName))
        {
            value = v;
            return REG_ERROR_SUCCESS;
        }
    return REG_ERROR_FILE_NOT_FOUND;
}

} // namespace qv::pdh
