#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qv
{
// Makes sure one copy of the program runs per user. The execution lock is a lock file (flock),
// held from the start-up check until the first copy is ready to take hand-overs; the running
// copy listens on a Unix-domain socket beside it. A second copy takes the lock (waiting while
// the first is still starting), finds the socket answering, hands over its argument, waits for
// the first copy to have handled it, and ends.
//
// Hand-over on the socket: "QVH1", a 32-bit flag word (bit 0: an argument follows), a 32-bit
// length and the argument's bytes, all in host order; the first copy answers one byte 'K' once
// it has the whole message, then runs its handler. Hand-overs are handled one after the other,
// in the order they came. Only processes of the same user are answered.
class CInstanceChecker
{
public:
    // Called on the listener thread for each hand-over: the argument, or none. The next
    // hand-over waits until it returns.
    using HandOverFn = std::function<void(const std::optional<std::string>& strArgument)>;

    static constexpr const char* kLockName = "quorvane.lock";
    static constexpr const char* kSocketName = "quorvane.sock";
    static constexpr size_t kMaxArgument = 64 * 1024;

    // pathFolder empty: DefaultFolder().
    explicit CInstanceChecker(std::filesystem::path pathFolder = {});
    ~CInstanceChecker();
    CInstanceChecker(const CInstanceChecker&) = delete;
    CInstanceChecker& operator=(const CInstanceChecker&) = delete;

    // $XDG_RUNTIME_DIR when it is set and a folder, else the configuration folder.
    static std::filesystem::path DefaultFolder();
    const std::filesystem::path& Folder() const { return m_pathFolder; }

    // Takes the execution lock, waiting at most nTimeoutMs (-1: as long as needed). 0, -1 when
    // the lock file cannot be opened, -2 when the time ran out.
    int Lock(int nTimeoutMs = -1);
    void Unlock();
    // Whether a running copy answers on the socket.
    bool IsPreviousInstanceRunning();
    // Hands the argument to the running copy and waits (at most nTimeoutMs) until it has taken
    // it; then releases the lock. 0, -1 no running copy, -2 sending failed, -3 no answer.
    int ActivatePrevious(const std::optional<std::string>& strArgument, int nTimeoutMs = 10000);
    // Becomes the running copy: listens on the socket, starts the listener thread and releases
    // the lock. Does nothing when this object already listens. 0, -1 the socket cannot be made.
    int TrackFirstInstance(HandOverFn fnHandOver);
    bool IsFirstInstance() const { return m_fdListen >= 0; }

private:
    void ListenLoop();
    void ServeOne(int fd);
    std::filesystem::path SocketPath() const { return m_pathFolder / kSocketName; }

    std::filesystem::path m_pathFolder;
    int m_fdLock = -1;
    int m_fdListen = -1;
    int m_fdPeer = -1; // connection to the running copy, from IsPreviousInstanceRunning
    HandOverFn m_fnHandOver;
    std::atomic<bool> m_bStop{false};
    std::thread m_threadListen;
};
} // namespace qv
