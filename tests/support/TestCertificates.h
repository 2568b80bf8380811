/*
 * Builds throwaway certificates for TLS tests by running the openssl tool into a temporary folder
 * that the object owns. RunToEnd spawns one command and collects its combined output. Make chains
 * the calls that create two self-signed CAs and three server certificates. TrustTestCaOnly then
 * points OpenSSL's default verify locations at the test CA, and Path names each file. Make must
 * succeed before the files are used, and they vanish with the object.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace qv::test
{
// Runs a program to its end; its output goes to strOutput. False when it did not end with 0.
inline bool RunToEnd(const std::vector<std::string>& arrArgs, std::string& strOutput)
{
    int pipeOut[2];
    // Close-on-exec keeps the original pipe descriptors out of the child; only the copies on 1 and
    // 2 survive exec.
    if (pipe2(pipeOut, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 2);
    std::vector<char*> argv;
    for (const std::string& strArg : arrArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    int nSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close first, or read would never see end-of-file and the loop
    // would hang after the child exits.
    close(pipeOut[1]);
    if (nSpawn != 0)
    {
        close(pipeOut[0]);
        return false;
    }
    char buffer[4096];
    ssize_t nRead;
    while ((nRead = read(pipeOut[0], buffer, sizeof(buffer))) > 0)
        strOutput.append(buffer, static_cast<size_t>(nRead));
    close(pipeOut[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// A test CA, certificates it signed for 127.0.0.1 and for another name, and one from a CA
// nobody trusts; all made with the openssl tool for this run.
class CTestCertificates
{
public:
    bool Make(std::string& strError)
    {
        auto openssl = [&](std::vector<std::string> arrArgs)
        {
            arrArgs.insert(arrArgs.begin(), "/usr/bin/openssl");
            std::string strOutput;
            if (RunToEnd(arrArgs, strOutput))
                return true;
            // arrArgs[1] is the openssl subcommand, such as "req" or "x509", because the
            // executable was inserted in front.
            strError = "openssl " + arrArgs[1] + ": " + strOutput;
            return false;
        };
        auto ca = [&](const std::string& strName, const std::string& strSubject)
        {
            return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                            "/CN=" + strSubject, "-addext", "basicConstraints=critical,CA:TRUE",
                            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout",
                            Path(strName + ".key"), "-out", Path(strName + ".pem")});
        };
        auto server = [&](const std::string& strName, const std::string& strCa,
                          const std::string& strAltNames)
        {
            // The extension file makes the leaf a non-CA server certificate with the given
            // alternative names, applied by x509 -req through -extfile.
            test::WriteFile(Path(strName + ".ext"),
                            "subjectAltName=" + strAltNames +
                                "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
            return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-subj", "/CN=" + strName, "-keyout", Path(strName + ".key"),
                            "-out", Path(strName + ".csr")}) &&
                   openssl({"x509", "-req", "-in", Path(strName + ".csr"), "-CA",
                            Path(strCa + ".pem"), "-CAkey", Path(strCa + ".key"), "-CAcreateserial",
                            "-days", "2", "-extfile", Path(strName + ".ext"), "-out",
                            Path(strName + ".pem")});
        };
        // The CAs come first because each server certificate is signed with a CA key; && stops at
        // the first failure, leaving that step's strError.
        return ca("ca", "Quorvane Test CA") && ca("rogue-ca", "Rogue CA") &&
               server("loopback", "ca", "IP:127.0.0.1") &&
               server("other", "ca", "DNS:other.quorvane.test,IP:127.0.0.2") &&
               server("untrusted", "rogue-ca", "IP:127.0.0.1");
    }

    // Trusts the test CA alone in this process (OpenSSL's default verify paths); the system's
    // store is neither used nor changed. Call before threads start.
    void TrustTestCaOnly() const
    {
        setenv("SSL_CERT_FILE", Path("ca.pem").c_str(), 1);
        // A folder that does not exist adds no hashed certificates, so ca.pem is the only trust
        // anchor.
        setenv("SSL_CERT_DIR", Path("no-such-folder").c_str(), 1);
    }

    std::string Path(const std::string& strFile) const
    {
        return (m_folder.Path() / strFile).string();
    }

private:
    test::CTempDir m_folder;
};

} // namespace qv::test
