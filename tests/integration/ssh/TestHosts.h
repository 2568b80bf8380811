// The namespace SSH hosts that scripts/testhosts builds, as the tests see them.
#pragma once

#include <string>

namespace qv::test
{
struct CTestHosts
{
    std::string strState;  // state dir of the script
    std::string strRouter; // the router's address on the root link
    std::string strHost1;  // qv-host1
    std::string strHost2;  // qv-host2
    std::string strUnused; // an address in the hosts' subnet nobody answers for
    int nPort = 22;
    int nAltPort = 2200; // every host's sshd also listens here
    std::string strUser;
    std::string strPassword;
    std::string strKeyPath;     // private key accepted for strUser and strUser2 on every host
    std::string strHost1PubKey; // host key files (OpenSSH public key format)
    std::string strHost2PubKey;
    std::string strUser2; // logs in like strUser, has no sudo rights
    std::string strPassword2;
    // On every host /usr/sbin/shutdown only records its calls here (scripts/testhosts describes
    // the records); the mode files (absent = ok, fail, drop) decide how it answers. Empty when
    // the env file was written by an older script.
    std::string strShutdownCalls1;
    std::string strShutdownCalls2;
    std::string strShutdownMode1;
    std::string strShutdownMode2;
};

// Reads the facts 'scripts/testhosts up' wrote ($QV_TESTHOSTS_DIR, default /tmp/qv-testhosts).
bool LoadTestHosts(CTestHosts& hosts, std::string& strError);

// Runs scripts/testhosts with the given (trusted, fixed) arguments; returns its exit status.
int RunTestHostsScript(const std::string& strArgs);
} // namespace qv::test
