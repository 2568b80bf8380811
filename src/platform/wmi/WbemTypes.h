// Values, objects and result codes of the management-instrumentation layer, with the names and
// numbers the remote-action workers compare against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::wmi
{
// Result codes (HRESULT values).
inline constexpr uint32_t WBEM_S_NO_ERROR = 0;
inline constexpr uint32_t WBEM_E_FAILED = 0x80041001;
inline constexpr uint32_t WBEM_E_NOT_FOUND = 0x80041002;
inline constexpr uint32_t WBEM_E_ACCESS_DENIED = 0x80041003;
inline constexpr uint32_t WBEM_E_INVALID_PARAMETER = 0x80041008;
inline constexpr uint32_t WBEM_E_INVALID_CLASS = 0x80041010;
inline constexpr uint32_t WBEM_E_TRANSPORT_FAILURE = 0x80041015;
inline constexpr uint32_t WBEM_E_INVALID_QUERY = 0x80041017;
inline constexpr uint32_t WBEM_E_INVALID_QUERY_TYPE = 0x80041018;
inline constexpr uint32_t WBEM_E_INVALID_METHOD = 0x8004102E;
inline constexpr uint32_t WBEM_E_CALL_CANCELLED = 0x80041032;
inline constexpr uint32_t WBEM_E_INVALID_OBJECT_PATH = 0x8004103A;
inline constexpr uint32_t WBEM_E_LOCAL_CREDENTIALS = 0x80041064;
inline constexpr uint32_t REGDB_E_CLASSNOTREG = 0x80040154;
inline constexpr uint32_t E_ACCESSDENIED = 0x80070005;
inline constexpr uint32_t E_INVALIDARG = 0x80070057;
inline constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr uint32_t HRESULT_RPC_S_SERVER_UNAVAILABLE = 0x800706BA;

// Flags of ExecQuery and ConnectServer, kept for the callers' sake; the layer needs none.
inline constexpr int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr int32_t WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;

// Return values of the Delete and Terminate methods.
inline constexpr uint32_t kReturnSuccess = 0;
inline constexpr uint32_t kReturnAccessDenied = 2;
inline constexpr uint32_t kReturnUnknownFailure = 8;
inline constexpr uint32_t kReturnInvalidObject = 9; // "Invalid object" / "Path not found"
inline constexpr uint32_t kReturnDirectoryNotEmpty = 14;
inline constexpr uint32_t kReturnSharingViolation = 15;
inline constexpr uint32_t kReturnInvalidParameter = 21;

// The one errno table of the layer: what a failed kill, rm or rmdir on the host returns.
uint32_t ReturnValueForErrno(int nErrno);
// The errno whose text (as strerror words it in the C locale, which the helper runs in) ends
// the message; 0 when none does. "rm: cannot remove 'x': Directory not empty" gives ENOTEMPTY.
int ErrnoFromMessage(std::string_view strMessage);

struct CVariant
{
    enum EType
    {
        Null,
        String,
        UInt,
        Bool,
    };
    EType nType = Null;
    std::string strValue;
    uint64_t nValue = 0;
    bool bValue = false;

    static CVariant FromString(std::string str);
    static CVariant FromUInt(uint64_t n);
    static CVariant FromBool(bool b);
    // The text a WQL condition compares with: strings as they are, numbers in decimal, flags
    // "TRUE"/"FALSE", nothing for Null (which no condition matches).
    std::optional<std::string> ConditionText() const;
};

// One instance or parameter set: named values, names compared without regard to case.
class CWbemObject
{
public:
    CWbemObject() = default;
    explicit CWbemObject(std::string strClass) : m_strClass(std::move(strClass)) {}

    const std::string& Class() const { return m_strClass; }
    // WBEM_S_NO_ERROR, or WBEM_E_NOT_FOUND when the object has no such property.
    uint32_t Get(std::string_view strName, CVariant& value) const;
    void Put(std::string_view strName, CVariant value);
    bool Has(std::string_view strName) const;
    const std::vector<std::pair<std::string, CVariant>>& Properties() const { return m_arrValues; }

private:
    std::string m_strClass;
    std::vector<std::pair<std::string, CVariant>> m_arrValues;
};

// The date-time text of the instrumentation, "yyyymmddHHMMSS.mmmmmmsUUU", for a moment given as
// seconds (and microseconds) since 1970 UTC: in the workstation's local time with its offset in
// minutes, so that readers taking the first 14 characters as local time see the right moment
// whatever the host's time zone. Empty when the moment cannot be represented.
std::string CimDateText(int64_t timeValue, uint32_t nMicroseconds = 0);
// The first 14 characters read as local time; nullopt when they are not a date.
std::optional<int64_t> ParseCimDate(std::string_view strText);
} // namespace qv::wmi
