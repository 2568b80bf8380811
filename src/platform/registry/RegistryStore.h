#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace qv::reg
{
// Status codes of the registry functions, with the values the callers compare against.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_BADDB = 1009;
inline constexpr long ERROR_CANTREAD = 1012;
inline constexpr long ERROR_CANTWRITE = 1013;

// Value types as stored.
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;

enum class RootKey
{
    CurrentUser,
    ClassesRoot,
    LocalMachine
};

struct CValue
{
    uint32_t nType = 0;
    std::string data; // raw bytes: a string with its terminating NUL, a DWORD as 4 bytes
};

// The local registry: a hierarchy of keys with typed values in one SQLite file. Key paths and
// value names compare without regard to ASCII case, as the program's key paths always did.
//
// Every write is one transaction of its own, so a value another process committed is never lost;
// the file runs in WAL mode with a busy timeout, so two processes (the second copy handing over
// its argument, a settings dialog) can use it at the same time. One connection per store, shared
// by the threads of the process under m_mutex.
//
// A store that cannot be opened or is damaged does not stop the program: every read reports a
// failure (callers fall back to their defaults), every write fails, and TakeFailureNotice()
// hands out one description of the problem so the user is told once.
class CRegistryStore
{
public:
    explicit CRegistryStore(std::filesystem::path pathFile);
    ~CRegistryStore();
    CRegistryStore(const CRegistryStore&) = delete;
    CRegistryStore& operator=(const CRegistryStore&) = delete;

    // The folder of the configuration: $QUORVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/quorvane,
    // else ~/.config/quorvane.
    static std::filesystem::path DefaultFolder();
    static constexpr const char* kFileName = "registry.sqlite";

    const std::filesystem::path& FilePath() const { return m_pathFile; }
    bool IsUsable();

    long CreateKey(RootKey root, const std::string& strPath);
    long KeyExists(RootKey root, const std::string& strPath);
    long QueryValue(RootKey root, const std::string& strPath, const std::string& strName,
                    CValue& value);
    long SetValue(RootKey root, const std::string& strPath, const std::string& strName,
                  const CValue& value);
    long DeleteValue(RootKey root, const std::string& strPath, const std::string& strName);
    // Deletes a key with its values; fails with ERROR_ACCESS_DENIED while it has subkeys.
    long DeleteKey(RootKey root, const std::string& strPath);

    // The first failure to open or read the store, described for the user; empty when there was
    // none or it was already taken.
    std::string TakeFailureNotice();
    // The folder is kept 0700 and the store's files 0600 (the SMTP password is only scrambled):
    // when one was found otherwise and changed, what was changed; empty otherwise or once taken.
    std::string TakeModeNotice();

    // Writes between BeginBatch and EndBatch form one transaction: another process sees all of
    // them or none, and the disk is synchronised once. Other threads of this process wait until
    // the batch ends. Batches nest; the outermost commits. Use CRegistryBatch.
    long BeginBatch();
    long EndBatch();

private:
    long BeginWrite();
    long EndWrite(bool bCommit);
    long OpenLocked();
    void MakePrivateLocked();
    long Fail(const std::string& strWhat, int nSqliteCode);
    long Exec(const char* pszSql);

    std::filesystem::path m_pathFile;
    std::recursive_mutex m_mutex;
    sqlite3* m_hDb = nullptr;
    bool m_bBroken = false;
    std::string m_strFailure;
    bool m_bFailureTaken = false;
    std::string m_strModeNotice;
    int m_nBatchDepth = 0;
    bool m_bBatchOpen = false;
};

class CRegistryBatch
{
public:
    explicit CRegistryBatch(CRegistryStore& store) : m_store(store) { m_store.BeginBatch(); }
    ~CRegistryBatch()
    {
        if (!m_bEnded)
            m_store.EndBatch();
    }
    CRegistryBatch(const CRegistryBatch&) = delete;
    CRegistryBatch& operator=(const CRegistryBatch&) = delete;

    // Commits now; the status of the commit.
    long End()
    {
        m_bEnded = true;
        return m_store.EndBatch();
    }

private:
    CRegistryStore& m_store;
    bool m_bEnded = false;
};

// Normalised key path: backslash separated, no leading, trailing or doubled separators.
std::string NormaliseKeyPath(const std::string& strPath);

// The store every RegistryKey uses unless it was given one: opened lazily in DefaultFolder().
CRegistryStore& GetDefaultStore();
// Replaces the process-wide store (tests, a console mode with another folder); null returns to
// the lazily opened default.
void SetDefaultStore(std::shared_ptr<CRegistryStore> pStore);
} // namespace qv::reg
