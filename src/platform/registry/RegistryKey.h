#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/RegistryStore.h"

namespace qv::reg
{
// One open key of the local registry: its path, the last status and the store it lives in. A
// small value type; copies refer to the same key. Every operation returns a status of
// RegistryStore.h (ERROR_SUCCESS is 0) and keeps it as the last status.
class RegistryKey
{
public:
    // pStore null: the process-wide store of GetDefaultStore().
    explicit RegistryKey(CRegistryStore* pStore = nullptr) : m_pStore(pStore) {}
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = default;
    RegistryKey& operator=(const RegistryKey&) = default;

    // Formats the key path printf-style, creates the key with its missing parents (or opens it
    // when it exists) and makes it this object's key.
    long Create(RootKey root, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));
    // Formats the path and opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
    long Open(RootKey root, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));

    // Stores the default on any failure: closed key, missing value, a value that is not 4 bytes
    // (a string, for instance).
    long ReadDword(const std::string& strName, int32_t& nValue, int32_t nDefault);
    // Reads the whole value however long it is, cut at its first NUL; the default on any
    // failure, including a value that is not a string.
    long ReadString(const std::string& strName, std::string& strValue,
                    const std::string& strDefault);
    long WriteDword(const std::string& strName, int32_t nValue);
    long WriteString(const std::string& strName, const std::string& strValue);
    // Deletes the value; when that worked, also a subkey of the same name (an empty name: the key
    // itself, when it has no subkeys). Returns the first failure.
    long DeleteValue(const std::string& strName);
    void Close();

    bool IsOpen() const { return m_bOpen; }
    long LastStatus() const { return m_nStatus; }
    RootKey Root() const { return m_root; }
    const std::string& Path() const { return m_strPath; }

private:
    CRegistryStore& Store() const;
    long SetStatus(long nStatus) { return m_nStatus = nStatus; }
    // Makes the key at strPath this object's key when nStatus says it was found or made.
    long TakeKey(RootKey root, const std::string& strPath, long nStatus);

    CRegistryStore* m_pStore = nullptr;
    RootKey m_root = RootKey::CurrentUser;
    std::string m_strPath;
    bool m_bOpen = false;
    long m_nStatus = ERROR_INVALID_HANDLE;
};
} // namespace qv::reg
