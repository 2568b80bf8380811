// libssh before our header, as a file that calls libssh itself includes them: SSH_OK, SSH_ERROR
// and SSH_AGAIN are macros there and must not meet names of ours.
#include <libssh/libssh.h>

#include "platform/ssh/SshShell.h"

#include <gtest/gtest.h>

namespace
{
TEST(SshHeader, ComesAfterLibssh)
{
    EXPECT_EQ(qv::ssh::ProbeTcpPort("127.0.0.1", 0, 100), qv::ssh::SSHR_E_CONNECT);
    EXPECT_EQ(qv::ssh::ShellQuote("it's"), "'it'\\''s'");
}
} // namespace
