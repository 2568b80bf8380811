/*
 * Turns typed reads and writes into CValue records of a CRegistryStore, which holds the data; the
 * key object keeps only its root, normalised path, open flag and last status. Create and Open
 * close any earlier key first, and TakeKey records the new key only when the store succeeded.
 * Every result passes through SetStatus, so LastStatus reports the latest call. DWORDs are kept as
 * 4 little-endian bytes, and strings with a trailing NUL.
 */
#include "platform/registry/RegistryKey.h"

#include <cstdarg>
#include <cstring>

#include "common/StringFormat.h"

namespace qv::reg
{
CRegistryStore& RegistryKey::Store() const
{
    // A null store means the default store, looked up again on every call.
    return m_pStore ? *m_pStore : GetDefaultStore();
}

long RegistryKey::TakeKey(RootKey root, const std::string& strPath, long nStatus)
{
    // On failure the object stays closed, because Close already ran. m_root keeps its earlier
    // value.
    if (nStatus == ERROR_SUCCESS)
    {
        m_root = root;
        m_strPath = strPath;
        m_bOpen = true;
    }
    return SetStatus(nStatus);
}

long RegistryKey::Create(RootKey root, const char* pszFormat, ...)
{
    Close();
    va_list args;
    va_start(args, pszFormat);
    // Normalised before it reaches the store, so Path() shows the normalised form.
    std::string strPath = NormaliseKeyPath(FormatV(pszFormat, args));
    va_end(args);
    return TakeKey(root, strPath, Store().CreateKey(root, strPath));
}

long RegistryKey::Open(RootKey root, const char* pszFormat, ...)
{
    Close();
    va_list args;
    va_start(args, pszFormat);
    std::string strPath = NormaliseKeyPath(FormatV(pszFormat, args));
    va_end(args);
    return TakeKey(root, strPath, Store().KeyExists(root, strPath));
}

long RegistryKey::ReadDword(const std::string& strName, int32_t& nValue, int32_t nDefault)
{
    // Assigned before any check, so every failure path leaves the default.
    nValue = nDefault;
    if (!m_bOpen)
        return SetStatus(ERROR_INVALID_HANDLE);
    CValue value;
    long nStatus = Store().QueryValue(m_root, m_strPath, strName, value);
    if (nStatus != ERROR_SUCCESS)
        return SetStatus(nStatus);
    // A 4-byte buffer cannot take a longer value, whatever its type.
    if (value.data.size() > 4)
        return SetStatus(ERROR_MORE_DATA);
    // A string of three characters is 4 bytes too, and still no number.
    if (value.data.size() != 4 || value.nType != REG_DWORD)
        return SetStatus(ERROR_INVALID_PARAMETER);
    // Little-endian decoding: bytes 01 00 00 00 give 1, and FF FF FF FF gives -1 after the cast.
    uint32_t nRaw = 0;
    for (int i = 3; i >= 0; --i)
        nRaw = (nRaw << 8) | static_cast<unsigned char>(value.data[i]);
    nValue = static_cast<int32_t>(nRaw);
    return SetStatus(ERROR_SUCCESS);
}

long RegistryKey::ReadString(const std::string& strName, std::string& strValue,
                             const std::string& strDefault)
{
    strValue = strDefault;
    if (!m_bOpen)
        return SetStatus(ERROR_INVALID_HANDLE);
    CValue value;
    long nStatus = Store().QueryValue(m_root, m_strPath, strName, value);
    if (nStatus != ERROR_SUCCESS)
        return SetStatus(nStatus);
    if (value.nType != REG_SZ)
        return SetStatus(ERROR_INVALID_PARAMETER);
    // WriteString stores "abc" as "abc\0", which reads back as "abc".
    size_t nNul = value.data.find('\0');
    strValue = nNul == std::string::npos ? value.data : value.data.substr(0, nNul);
    return SetStatus(ERROR_SUCCESS);
}

long RegistryKey::WriteDword(const std::string& strName, int32_t nValue)
{
    if (!m_bOpen)
        return SetStatus(ERROR_INVALID_HANDLE);
    CValue value;
    value.nType = REG_DWORD;
    // Converted to unsigned so that the shifts are defined for negative values: -2 is stored as FE
    // FF FF FF.
    auto nRaw = static_cast<uint32_t>(nValue);
    for (int i = 0; i < 4; ++i)
        value.data.push_back(static_cast<char>((nRaw >> (8 * i)) & 0xFF));
    return SetStatus(Store().SetValue(m_root, m_strPath, strName, value));
}

long RegistryKey::WriteString(const std::string& strName, const std::string& strValue)
{
    if (!m_bOpen)
        return SetStatus(ERROR_INVALID_HANDLE);
    CValue value;
    value.nType = REG_SZ;
    value.data = strValue;
    // The NUL is always appended, so an empty string is stored as one byte.
    value.data.push_back('\0');
    return SetStatus(Store().SetValue(m_root, m_strPath, strName, value));
}

long RegistryKey::DeleteValue(const std::string& strName)
{
    if (!m_bOpen)
        return SetStatus(ERROR_INVALID_HANDLE);
    long nStatus = Store().DeleteValue(m_root, m_strPath, strName);
    if (nStatus != ERROR_SUCCESS)
        return SetStatus(nStatus);
    std::string strSubKey = strName.empty() ? m_strPath : m_strPath + "\\" + strName;
    nStatus = Store().DeleteKey(m_root, strSubKey);
    // Most values have no subkey of their name; that is no failure of the delete.
    return SetStatus(nStatus == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : nStatus);
}

void RegistryKey::Close()
{
    // The store, root and last status are kept; only the path and the open flag are reset.
    m_bOpen = false;
    m_strPath.clear();
}
} // namespace qv::reg
