/*
 * Keeps registry keys and typed values in two SQLite tables reached through one lazily opened
 * connection per CRegistryStore. Every public call takes m_mutex and then OpenLocked, which
 * creates the folder and file with owner-only modes, runs quick_check, switches to WAL and applies
 * the schema. A damaged file sets m_bBroken, and every later call fails with ERROR_BADDB. Writes
 * of several statements go through BeginWrite and EndWrite, which use a savepoint inside a batch
 * opened by BeginBatch and a transaction of their own otherwise. Fail records the first error text
 * for TakeFailureNotice and maps SQLite codes to registry status codes.
 */
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/SmallFile.h"
#include "common/StringFormat.h"

namespace qv::reg
{
namespace
{
// A busy store (another process writing) is waited for this long before a call gives up.
constexpr int kBusyTimeoutMs = 5000;

// COLLATE NOCASE on path and name makes the primary keys and every WHERE comparison fold ASCII
// case only, so "Software\X" and "SOFTWARE\x" are one key. A key's row lives in reg_keys, and its
// values are rows of reg_values with the same root and path.
const char* const kSchema = "CREATE TABLE IF NOT EXISTS reg_keys("
                            " root INTEGER NOT NULL,"
                            " path TEXT NOT NULL COLLATE NOCASE,"
                            " PRIMARY KEY(root, path));"
                            "CREATE TABLE IF NOT EXISTS reg_values("
                            " root INTEGER NOT NULL,"
                            " path TEXT NOT NULL COLLATE NOCASE,"
                            " name TEXT NOT NULL COLLATE NOCASE,"
                            " type INTEGER NOT NULL,"
                            " data BLOB NOT NULL,"
                            " PRIMARY KEY(root, path, name));";

// One prepared statement, finalised on every path out of its scope.
class CStatement
{
public:
    // The prepare code is stored, not checked here: callers read PrepareResult before stepping,
    // and the destructor finalises even a failed, null statement, which sqlite3_finalize accepts.
    CStatement(sqlite3* hDb, const char* pszSql)
    {
        m_nPrepare = sqlite3_prepare_v2(hDb, pszSql, -1, &m_hStmt, nullptr);
    }
    ~CStatement() { sqlite3_finalize(m_hStmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    int PrepareResult() const { return m_nPrepare; }
    sqlite3_stmt* Get() const { return m_hStmt; }
    void BindInt(int nIndex, int64_t n) { sqlite3_bind_int64(m_hStmt, nIndex, n); }
    void BindText(int nIndex, const std::string& str)
    {
        // The explicit length keeps embedded NUL bytes, and SQLITE_TRANSIENT makes SQLite copy the
        // bytes at bind time, so the argument may be a temporary such as a NormaliseKeyPath
        // result.
        sqlite3_bind_text(m_hStmt, nIndex, str.data(), static_cast<int>(str.size()),
                          SQLITE_TRANSIENT);
    }
    void BindBlob(int nIndex, const std::string& data)
    {
        sqlite3_bind_blob(m_hStmt, nIndex, data.data(), static_cast<int>(data.size()),
                          SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(m_hStmt); }

private:
    sqlite3_stmt* m_hStmt = nullptr;
    // Stays SQLITE_ERROR until the constructor stores the real prepare code.
    int m_nPrepare = SQLITE_ERROR;
};

// Extended result codes keep the primary code in the low 8 bits, so SQLITE_IOERR_READ (266) masks
// to SQLITE_IOERR (10) and counts as damage. Busy and locked codes are not listed, so they leave
// the store retryable.
bool IsDamage(int nCode)
{
    int nPrimary = nCode & 0xFF;
    return nPrimary == SQLITE_CORRUPT || nPrimary == SQLITE_NOTADB || nPrimary == SQLITE_CANTOPEN ||
           nPrimary == SQLITE_IOERR || nPrimary == SQLITE_PERM || nPrimary == SQLITE_READONLY ||
           nPrimary == SQLITE_AUTH;
}

// Drops the last backslash segment: "A\B\C" gives "A\B", then "A", then an empty string, which
// ends the walk in CreateKey.
std::string ParentPath(const std::string& strPath)
{
    size_t nPos = strPath.rfind('\\');
    return nPos == std::string::npos ? std::string() : strPath.substr(0, nPos);
}

// Guards only the pointer in GetDefaultStore and SetDefaultStore; each store has its own m_mutex.
std::mutex g_defaultMutex;
std::shared_ptr<CRegistryStore> g_pDefaultStore;
} // namespace

// Parts that come back empty from Split are dropped, and the rest are joined with single
// backslashes. Paths with stray separators therefore reach the same row, and a path made only of
// separators becomes the empty root path.
std::string NormaliseKeyPath(const std::string& strPath)
{
    std::string strOut;
    for (const std::string& strPart : Split(strPath, "\\"))
    {
        if (strPart.empty())
            continue;
        if (!strOut.empty())
            strOut += '\\';
        strOut += strPart;
    }
    return strOut;
}

// Only records the path; nothing touches the disk until the first call that runs OpenLocked.
CRegistryStore::CRegistryStore(std::filesystem::path pathFile) : m_pathFile(std::move(pathFile)) {}

CRegistryStore::~CRegistryStore()
{
    if (m_hDb)
        sqlite3_close_v2(m_hDb);
}

std::filesystem::path CRegistryStore::DefaultFolder()
{
    // The override is taken as given, whether it is relative or not. XDG_CONFIG_HOME counts only
    // when it starts with '/', and a missing or empty HOME falls back to the root folder.
    if (const char* psz = std::getenv("QUORVANE_CONFIG_DIR"); psz && *psz)
        return psz;
    if (const char* psz = std::getenv("XDG_CONFIG_HOME"); psz && *psz == '/')
        return std::filesystem::path(psz) / "quorvane";
    const char* pszHome = std::getenv("HOME");
    return std::filesystem::path(pszHome && *pszHome ? pszHome : "/") / ".config" / "quorvane";
}

bool CRegistryStore::IsUsable()
{
    std::lock_guard lock(m_mutex);
    // Opening is the whole test: a busy file yields false now and may succeed on a later call,
    // while a broken store stays false.
    return OpenLocked() == ERROR_SUCCESS;
}

long CRegistryStore::Fail(const std::string& strWhat, int nSqliteCode)
{
    // Only the first failure is described, so the notice names the original cause and not a
    // follow-up error. With no connection, the text comes from the code alone.
    if (m_strFailure.empty())
        m_strFailure = Format("%s: %s (%s)", m_pathFile.c_str(), strWhat.c_str(),
                              m_hDb ? sqlite3_errmsg(m_hDb) : sqlite3_errstr(nSqliteCode));
    // Damage is sticky: m_bBroken makes every later OpenLocked return ERROR_BADDB without touching
    // the file. Every other failure is reported as ERROR_CANTREAD, which the write paths turn into
    // ERROR_CANTWRITE.
    if (IsDamage(nSqliteCode))
    {
        m_bBroken = true;
        return ERROR_BADDB;
    }
    return ERROR_CANTREAD;
}

long CRegistryStore::Exec(const char* pszSql)
{
    int nRc = sqlite3_exec(m_hDb, pszSql, nullptr, nullptr, nullptr);
    // '%.40s' keeps at most the first 40 characters of the SQL, so the long schema text stays out
    // of the notice.
    return nRc == SQLITE_OK ? ERROR_SUCCESS : Fail(Format("'%.40s' failed", pszSql), nRc);
}

long CRegistryStore::OpenLocked()
{
    // Broken is checked before the cached handle, so a damaged store never reopens. An existing
    // handle has already passed every step below.
    if (m_bBroken)
        return ERROR_BADDB;
    if (m_hDb)
        return ERROR_SUCCESS;

    std::error_code ec;
    std::filesystem::path pathFolder = m_pathFile.parent_path();
    if (!pathFolder.empty() && !std::filesystem::exists(pathFolder, ec))
    {
        std::filesystem::create_directories(pathFolder, ec);
        // owner_all gives the new folder mode 0700 before any file is placed in it; the
        // permissions call is skipped when creating the folder failed.
        if (!ec)
            std::filesystem::permissions(pathFolder, std::filesystem::perms::owner_all, ec);
        if (ec)
        {
            m_bBroken = true;
            if (m_strFailure.empty())
                m_strFailure = Format("%s: cannot create the folder (%s)", pathFolder.c_str(),
                                      ec.message().c_str());
            return ERROR_BADDB;
        }
    }
    // Runs before every open attempt, so files whose mode changed between attempts are corrected
    // as well.
    MakePrivateLocked();

    int nRc =
        sqlite3_open_v2(m_pathFile.c_str(), &m_hDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (nRc != SQLITE_OK)
    {
        Fail("cannot open", nRc);
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed
        // before the pointer is dropped. An open failure counts as damage whatever its code.
        sqlite3_close_v2(m_hDb);
        m_hDb = nullptr;
        m_bBroken = true;
        return ERROR_BADDB;
    }
    sqlite3_busy_timeout(m_hDb, kBusyTimeoutMs);

    // quick_check reads every page once: the file is small, and a damaged file must be found
    // before the first value is trusted.
    std::string strCheck;
    {
        CStatement stmt(m_hDb, "PRAGMA quick_check");
        nRc = stmt.PrepareResult();
        if (nRc == SQLITE_OK)
        {
            nRc = stmt.Step();
            if (nRc == SQLITE_ROW)
            {
                const unsigned char* psz = sqlite3_column_text(stmt.Get(), 0);
                strCheck = psz ? reinterpret_cast<const char*>(psz) : "";
                // The first row is "ok" for a sound file; any other text is the first problem
                // found and is reported as damage below.
                nRc = SQLITE_OK;
            }
        }
    }
    long nStatus = ERROR_SUCCESS;
    // A failure to run the check keeps its own code, so a busy file stays retryable. A "damaged"
    // result passes SQLITE_CORRUPT instead and breaks the store.
    if (nRc != SQLITE_OK)
        nStatus = Fail("cannot read", nRc);
    else if (strCheck != "ok")
        nStatus = Fail("damaged: " + strCheck, SQLITE_CORRUPT);
    if (nStatus == ERROR_SUCCESS)
    {
        // The switch to WAL needs the file to itself and SQLite does not call the busy handler
        // for it: two processes opening a new store at once would see "database is locked".
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        // Retries every 10 ms until the same 5000 ms as the busy timeout have passed; any code
        // other than SQLITE_BUSY ends the loop at once.
        while ((nRc = sqlite3_exec(m_hDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) ==
                   SQLITE_BUSY &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (nRc != SQLITE_OK)
            nStatus = Fail("'PRAGMA journal_mode=WAL' failed", nRc);
    }
    if (nStatus == ERROR_SUCCESS)
        nStatus = Exec("PRAGMA synchronous=FULL");
    if (nStatus == ERROR_SUCCESS)
        nStatus = Exec(kSchema);
    if (nStatus != ERROR_SUCCESS)
    {
        sqlite3_close_v2(m_hDb);
        m_hDb = nullptr;
        // A store that is merely busy is tried again by the next call; damage is final.
        return m_bBroken ? ERROR_BADDB : ERROR_CANTREAD;
    }
    return ERROR_SUCCESS;
}

long CRegistryStore::CreateKey(RootKey root, const std::string& strPathIn)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    std::string strPath = NormaliseKeyPath(strPathIn);
    // INSERT OR IGNORE makes an existing key or ancestor a no-op, so creating a key twice
    // succeeds.
    CStatement stmt(m_hDb, "INSERT OR IGNORE INTO reg_keys(root, path) VALUES(?1, ?2)");
    if (stmt.PrepareResult() != SQLITE_OK)
        return Fail("cannot create key", stmt.PrepareResult());
    // One statement per ancestor inside one transaction, so a key never exists without its
    // parents.
    if ((nStatus = BeginWrite()) != ERROR_SUCCESS)
        return nStatus;
    // Walks from the key up to its top segment: "A\B\C" inserts "A\B\C", "A\B" and "A". An empty
    // path runs no insert and commits an empty transaction.
    for (std::string str = strPath; !str.empty(); str = ParentPath(str))
    {
        // The reset makes the statement ready for another step, and the new bindings replace the
        // previous ones.
        sqlite3_reset(stmt.Get());
        stmt.BindInt(1, static_cast<int>(root));
        stmt.BindText(2, str);
        int nRc = stmt.Step();
        if (nRc != SQLITE_DONE)
        {
            long n = Fail("cannot create key", nRc);
            EndWrite(false);
            // A plain failure is reported as ERROR_CANTWRITE, while ERROR_BADDB passes through
            // unchanged.
            return n == ERROR_CANTREAD ? ERROR_CANTWRITE : n;
        }
    }
    return EndWrite(true);
}

long CRegistryStore::KeyExists(RootKey root, const std::string& strPathIn)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    std::string strPath = NormaliseKeyPath(strPathIn);
    // The empty path is the root itself, which exists without a row.
    if (strPath.empty())
        return ERROR_SUCCESS;
    CStatement stmt(m_hDb, "SELECT 1 FROM reg_keys WHERE root = ?1 AND path = ?2");
    if (stmt.PrepareResult() != SQLITE_OK)
        return Fail("cannot read key", stmt.PrepareResult());
    stmt.BindInt(1, static_cast<int>(root));
    stmt.BindText(2, strPath);
    int nRc = stmt.Step();
    if (nRc == SQLITE_ROW)
        return ERROR_SUCCESS;
    if (nRc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    return Fail("cannot read key", nRc);
}

long CRegistryStore::QueryValue(RootKey root, const std::string& strPath,
                                const std::string& strName, CValue& value)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    // Looks up the value only and does not check for a reg_keys row, so a missing key and a
    // missing value both give ERROR_FILE_NOT_FOUND.
    CStatement stmt(m_hDb, "SELECT type, data FROM reg_values "
                           "WHERE root = ?1 AND path = ?2 AND name = ?3");
    if (stmt.PrepareResult() != SQLITE_OK)
        return Fail("cannot read value", stmt.PrepareResult());
    stmt.BindInt(1, static_cast<int>(root));
    stmt.BindText(2, NormaliseKeyPath(strPath));
    stmt.BindText(3, strName);
    int nRc = stmt.Step();
    if (nRc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (nRc != SQLITE_ROW)
        return Fail("cannot read value", nRc);
    value.nType = static_cast<uint32_t>(sqlite3_column_int64(stmt.Get(), 0));
    const void* pData = sqlite3_column_blob(stmt.Get(), 1);
    int nSize = sqlite3_column_bytes(stmt.Get(), 1);
    // SQLite returns a null pointer for a zero-length blob, so the length is taken as 0 in that
    // case and value.data ends up empty.
    value.data.assign(static_cast<const char*>(pData), pData ? static_cast<size_t>(nSize) : 0);
    return ERROR_SUCCESS;
}

long CRegistryStore::SetValue(RootKey root, const std::string& strPathIn,
                              const std::string& strName, const CValue& value)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    std::string strPath = NormaliseKeyPath(strPathIn);
    // An upsert: a new name inserts a row, and an existing one, matched without regard to case,
    // has its type and data replaced. Only reg_values is written, so the key's reg_keys row is
    // neither checked nor created. Outside a batch, this single statement commits on its own.
    CStatement stmt(m_hDb, "INSERT INTO reg_values(root, path, name, type, data) "
                           "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(root, path, name) "
                           "DO UPDATE SET type = excluded.type, data = excluded.data");
    if (stmt.PrepareResult() != SQLITE_OK)
        return Fail("cannot write value", stmt.PrepareResult());
    stmt.BindInt(1, static_cast<int>(root));
    stmt.BindText(2, strPath);
    stmt.BindText(3, strName);
    stmt.BindInt(4, value.nType);
    stmt.BindBlob(5, value.data);
    int nRc = stmt.Step();
    if (nRc != SQLITE_DONE)
    {
        long n = Fail("cannot write value", nRc);
        return n == ERROR_CANTREAD ? ERROR_CANTWRITE : n;
    }
    return ERROR_SUCCESS;
}

long CRegistryStore::DeleteValue(RootKey root, const std::string& strPath,
                                 const std::string& strName)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    CStatement stmt(m_hDb, "DELETE FROM reg_values WHERE root = ?1 AND path = ?2 AND name = ?3");
    if (stmt.PrepareResult() != SQLITE_OK)
        return Fail("cannot delete value", stmt.PrepareResult());
    stmt.BindInt(1, static_cast<int>(root));
    stmt.BindText(2, NormaliseKeyPath(strPath));
    stmt.BindText(3, strName);
    int nRc = stmt.Step();
    if (nRc != SQLITE_DONE)
    {
        long n = Fail("cannot delete value", nRc);
        return n == ERROR_CANTREAD ? ERROR_CANTWRITE : n;
    }
    // sqlite3_changes counts the rows removed by this DELETE, so deleting a name that was not
    // there reports ERROR_FILE_NOT_FOUND.
    return sqlite3_changes(m_hDb) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

long CRegistryStore::DeleteKey(RootKey root, const std::string& strPathIn)
{
    std::lock_guard lock(m_mutex);
    long nStatus = OpenLocked();
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    std::string strPath = NormaliseKeyPath(strPathIn);
    if (strPath.empty())
        return ERROR_ACCESS_DENIED;
    // The mutex is recursive, so KeyExists can lock it again on this thread; for a missing key,
    // its ERROR_FILE_NOT_FOUND is returned.
    if ((nStatus = KeyExists(root, strPath)) != ERROR_SUCCESS)
        return nStatus;
    {
        // Looks for any deeper path that starts with the key plus a backslash. For "A\B", the row
        // "a\b\C" matches, but "A\BC" does not, because its next character is not a separator.
        CStatement stmt(m_hDb, "SELECT 1 FROM reg_keys WHERE root = ?1 AND length(path) > "
                               "length(?2) AND substr(path, 1, length(?2) + 1) = ?2 || '\\' "
                               "COLLATE NOCASE LIMIT 1");
        if (stmt.PrepareResult() != SQLITE_OK)
            return Fail("cannot delete key", stmt.PrepareResult());
        stmt.BindInt(1, static_cast<int>(root));
        stmt.BindText(2, strPath);
        int nRc = stmt.Step();
        if (nRc == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (nRc != SQLITE_DONE)
            return Fail("cannot delete key", nRc);
    }
    if ((nStatus = BeginWrite()) != ERROR_SUCCESS)
        return nStatus;
    // Values are removed before the key row, both within one write, so if either statement fails
    // the rollback leaves the key and its values as they were.
    for (const char* pszSql : {"DELETE FROM reg_values WHERE root = ?1 AND path = ?2",
                               "DELETE FROM reg_keys WHERE root = ?1 AND path = ?2"})
    {
        CStatement stmt(m_hDb, pszSql);
        stmt.BindInt(1, static_cast<int>(root));
        stmt.BindText(2, strPath);
        // When preparing failed, its code is used as the step result, so the same failure path
        // reports it.
        int nRc = stmt.PrepareResult() == SQLITE_OK ? stmt.Step() : stmt.PrepareResult();
        if (nRc != SQLITE_DONE)
        {
            long n = Fail("cannot delete key", nRc);
            EndWrite(false);
            return n == ERROR_BADDB ? ERROR_BADDB : ERROR_CANTWRITE;
        }
    }
    return EndWrite(true);
}

long CRegistryStore::BeginWrite()
{
    // Inside a batch, a savepoint lets this one write be undone without losing the batch. Alone,
    // BEGIN IMMEDIATE takes the write lock at the start, so any wait for another process happens
    // here under the busy timeout.
    long nStatus = Exec(m_bBatchOpen ? "SAVEPOINT reg_write" : "BEGIN IMMEDIATE");
    return nStatus == ERROR_CANTREAD ? ERROR_CANTWRITE : nStatus;
}

long CRegistryStore::EndWrite(bool bCommit)
{
    if (m_bBatchOpen)
    {
        // Rolling back to a savepoint keeps the savepoint open, so RELEASE still follows to remove
        // it. A rolled-back write always reports ERROR_CANTWRITE.
        if (!bCommit)
            Exec("ROLLBACK TO reg_write");
        long nStatus = Exec("RELEASE reg_write");
        return !bCommit ? ERROR_CANTWRITE : nStatus;
    }
    if (!bCommit)
    {
        Exec("ROLLBACK");
        return ERROR_CANTWRITE;
    }
    long nStatus = Exec("COMMIT");
    if (nStatus != ERROR_SUCCESS)
    {
        // The rollback ends whatever a failed COMMIT left open, so the next write can begin a new
        // transaction.
        Exec("ROLLBACK");
        return nStatus == ERROR_CANTREAD ? ERROR_CANTWRITE : nStatus;
    }
    return ERROR_SUCCESS;
}

long CRegistryStore::BeginBatch()
{
    // The lock stays held after return and is released only by EndBatch, so other threads wait for
    // the whole batch. It is taken even when the batch fails to begin, so each BeginBatch needs
    // its EndBatch on the same thread.
    m_mutex.lock();
    // Nested calls only count the depth; the outermost call opened the transaction, or failed to.
    if (m_nBatchDepth++ > 0)
        return ERROR_SUCCESS;
    long nStatus = OpenLocked();
    if (nStatus == ERROR_SUCCESS)
        nStatus = Exec("BEGIN IMMEDIATE");
    // Without the transaction every write still commits on its own.
    m_bBatchOpen = nStatus == ERROR_SUCCESS;
    return nStatus == ERROR_CANTREAD ? ERROR_CANTWRITE : nStatus;
}

long CRegistryStore::EndBatch()
{
    long nStatus = ERROR_SUCCESS;
    // Only the call that brings the depth back to 0 commits, and only if the transaction was
    // actually begun. The flag is cleared first, so later writes stop using savepoints whatever
    // the commit's outcome.
    if (--m_nBatchDepth == 0 && m_bBatchOpen)
    {
        m_bBatchOpen = false;
        nStatus = Exec("COMMIT");
        if (nStatus != ERROR_SUCCESS)
        {
            Exec("ROLLBACK");
            nStatus = nStatus == ERROR_CANTREAD ? ERROR_CANTWRITE : nStatus;
        }
    }
    m_mutex.unlock();
    return nStatus;
}

void CRegistryStore::MakePrivateLocked()
{
    // Created 0600 before SQLite opens it: SQLite gives its journal files the mode of the
    // database file.
    int fd = open(m_pathFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        close(fd);
    std::vector<std::string> arrNotices;
    std::string strNotice;
    const std::filesystem::path pathFolder = m_pathFile.parent_path();
    // A nonzero result from MakeFolderPrivate or MakeFilePrivate adds its strNotice. The four
    // names cover the database and its journal files, whether present or not.
    if (!pathFolder.empty() && MakeFolderPrivate(pathFolder.string(), strNotice) != 0)
        arrNotices.push_back(strNotice);
    for (const char* pszSuffix : {"", "-wal", "-shm", "-journal"})
        if (MakeFilePrivate(m_pathFile.string() + pszSuffix, strNotice) != 0)
            arrNotices.push_back(strNotice);
    for (const std::string& str : arrNotices)
        m_strModeNotice += (m_strModeNotice.empty() ? "" : "; ") + str;
}

std::string CRegistryStore::TakeModeNotice()
{
    std::lock_guard lock(m_mutex);
    // Returns the text and leaves the member empty, so each change is reported once.
    return std::exchange(m_strModeNotice, std::string());
}

std::string CRegistryStore::TakeFailureNotice()
{
    std::lock_guard lock(m_mutex);
    // Handed out once for the store's life: Fail never overwrites m_strFailure, so later failures
    // produce no new notice.
    if (m_bFailureTaken || m_strFailure.empty())
        return {};
    m_bFailureTaken = true;
    return m_strFailure;
}

CRegistryStore& GetDefaultStore()
{
    std::lock_guard lock(g_defaultMutex);
    // Built on first use from DefaultFolder as it reads at that moment; the file itself opens only
    // on the store's first call.
    if (!g_pDefaultStore)
        g_pDefaultStore = std::make_shared<CRegistryStore>(CRegistryStore::DefaultFolder() /
                                                           CRegistryStore::kFileName);
    // The reference is owned by g_pDefaultStore. After SetDefaultStore replaces it, an earlier
    // reference stays valid only while another shared_ptr still owns that store.
    return *g_pDefaultStore;
}

void SetDefaultStore(std::shared_ptr<CRegistryStore> pStore)
{
    std::lock_guard lock(g_defaultMutex);
    // A null pointer makes the next GetDefaultStore build a fresh default store.
    g_pDefaultStore = std::move(pStore);
}
} // namespace qv::reg
