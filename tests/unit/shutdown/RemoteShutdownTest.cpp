/*
 * Checks the pure helpers behind a remote shutdown. They build shutdown's arguments from the
 * options and wrap them in a shell command that runs directly as root or else through sudo. Others
 * parse the delay field and turn SSH and sudo failures into error codes and message-box text. None
 * of them touch a host; each is fed fixed inputs and compared with exact output.
 */
#include <gtest/gtest.h>

#include "platform/shutdown/RemoteShutdown.h"

using namespace qv::shutdown;

namespace
{
struct CArgumentsCase
{
    const char* pszName;
    CShutdownOptions options;
    std::vector<std::string> arrExpected;
};

TEST(ShutdownArguments, MinutesRoundUpAndTheMessageOptionDecides)
{
    // Options read as restart, message option, seconds, message. With the message option on,
    // seconds become whole minutes rounded up: 1 gives +1, 60 gives +1, 90 gives +2 and 300 gives
    // +5, while 0 gives now; an empty message adds no third argument.
    const CArgumentsCase arrCases[] = {
        {"message off: at once, no message, whatever was typed",
         {false, false, 300, "ignored"},
         {"-h", "now"}},
        {"restart", {true, false, 0, ""}, {"-r", "now"}},
        {"0 seconds with the option", {false, true, 0, "bye"}, {"-h", "now", "bye"}},
        {"1 second is a whole minute", {false, true, 1, "x"}, {"-h", "+1", "x"}},
        {"60 seconds", {true, true, 60, "x"}, {"-r", "+1", "x"}},
        {"90 seconds never less than announced", {true, true, 90, "x"}, {"-r", "+2", "x"}},
        {"the default 300", {false, true, 300, ""}, {"-h", "+5"}},
        {"the upper limit", {false, true, kMaxShutdownSeconds, ""}, {"-h", "+1440"}},
    };
    for (const CArgumentsCase& c : arrCases)
        EXPECT_EQ(ShutdownArguments(c.options), c.arrExpected) << c.pszName;
}

TEST(ShutdownCommand, UserTextIsOneQuotedWordAndThePasswordNeverInIt)
{
    // The message carries a single quote, command substitution, backticks and a newline, so the
    // test can see that all of them stay literal inside one quoted word.
    CShutdownOptions options{true, true, 90, "it's $(touch CANARY) `id`\nline two"};
    const std::string strWithPassword = ShutdownCommand(options, true);
    // Every argument is single-quoted, and an embedded single quote closes the quoting, is escaped
    // with a backslash and reopens it, so the message stays one word. With a password, sudo -k -S
    // -p '' ignores cached credentials and reads the password from standard input with no prompt,
    // so the password travels on that channel rather than in the command.
    EXPECT_EQ(strWithPassword,
              "if [ \"$(id -u)\" = 0 ]; then exec shutdown '-r' '+2' 'it'\\''s $(touch CANARY) "
              "`id`\nline two'; else exec sudo -k -S -p '' -- shutdown '-r' '+2' 'it'\\''s "
              "$(touch CANARY) `id`\nline two'; fi");
    // Without a password sudo must fail rather than wait for one.
    EXPECT_NE(ShutdownCommand(options, false).find("exec sudo -n -- shutdown"), std::string::npos);
    // The rights check mirrors the command: root just echoes, and anyone else asks sudo -l whether
    // shutdown may be run.
    EXPECT_EQ(RightCheckCommand(true),
              "if [ \"$(id -u)\" = 0 ]; then echo root; else sudo -k -S -p '' -l -- shutdown; fi");
    EXPECT_NE(RightCheckCommand(false).find("sudo -n -l -- shutdown"), std::string::npos);
}

TEST(ShutdownSeconds, WholeNumbersWithinTheLimitOnly)
{
    const struct
    {
        const char* pszText;
        bool bValid;
        int nSeconds;
    } arrCases[] = {
        {"0", true, 0},      {"300", true, 300},        {" 42 ", true, 42}, {"86400", true, 86400},
        {"86401", false, 0}, {"-5", false, 0},          {"", false, 0},     {"5s", false, 0},
        {"1e3", false, 0},   {"99999999999", false, 0}, {"+5", false, 0},
    };
    for (const auto& c : arrCases)
    {
        // Primed with -1 so that a valid case proves the parser wrote the value. Surrounding
        // spaces are accepted, while a sign, a suffix, an exponent, an empty text or a value past
        // 86400 is refused.
        int nSeconds = -1;
        std::string strError;
        EXPECT_EQ(ParseShutdownSeconds(c.pszText, nSeconds, strError), c.bValid) << c.pszText;
        if (c.bValid)
            EXPECT_EQ(nSeconds, c.nSeconds) << c.pszText;
        else
            EXPECT_EQ(strError, "The number of seconds must be a whole number from 0 to 86400.");
    }
}

TEST(ShutdownErrors, BoxTextAndCodes)
{
    // Trailing spaces and the newline of the message are trimmed, and the code is appended as
    // eight hex digits, so 1 becomes 0x00000001.
    EXPECT_EQ(SystemErrorBoxText("Shutdown failed for web1 (10.0.0.5).",
                                 {1, "Failed to schedule shutdown: x  \n"}),
              "Shutdown failed for web1 (10.0.0.5).\n\nFailed to schedule shutdown: x (error: "
              "0x00000001)");
    // An empty message is replaced by a fixed sentence before the code.
    EXPECT_EQ(SystemErrorBoxText("T", {7, ""}),
              "T\n\nNo additional error message. (error: 0x00000007)");

    const struct
    {
        int nSsh;
        uint32_t nCode;
    } arrCodes[] = {
        {qv::ssh::SSHR_E_RESOLVE, SDE_NETWORK_PATH},
        {qv::ssh::SSHR_E_CONNECT, SDE_NETWORK_PATH},
        {qv::ssh::SSHR_E_AUTH, SDE_LOGON_FAILURE},
        {qv::ssh::SSHR_E_TIMEOUT, SDE_TIMEOUT},
        {qv::ssh::SSHR_E_HOSTKEY_CHANGED, SDE_SERVER_UNAVAILABLE},
        {qv::ssh::SSHR_E_IO, SDE_SERVER_UNAVAILABLE},
        {qv::ssh::SSHR_E_CANCELLED, SDE_OPERATION_ABORTED},
    };
    for (const auto& c : arrCodes)
    {
        const CPlatformError error = SshError(c.nSsh, "h:22: detail");
        EXPECT_EQ(error.nCode, c.nCode) << c.nSsh;
        // rfind from position 0 is a starts-with test: every mapped message begins with the
        // platform text for its code, and the SSH detail follows after a space, as the AUTH case
        // below shows.
        EXPECT_EQ(error.strMessage.rfind(PlatformErrorText(c.nCode), 0), 0u) << c.nSsh;
    }
    EXPECT_EQ(SshError(qv::ssh::SSHR_E_AUTH, "h:22: password refused").strMessage,
              "The user name or password is incorrect. h:22: password refused");
}

TEST(ShutdownErrors, SudoRefusalsAreToldFromTheCommandsOwnFailures)
{
    const struct
    {
        const char* pszStderr;
        bool bRefusal;
    } arrCases[] = {
        {"Sorry, try again.\nsudo: 1 incorrect password attempt\n", true},
        {"sudo: a password is required\n", true},
        {"qvtest2 is not in the sudoers file.  This incident will be reported.\n", true},
        {"Sorry, user qvtest2 may not run sudo on host.\n", true},
        {"sudo: no password was provided\n", true},
        {"Failed to schedule shutdown: Access denied\n", false},
        {"sudo: unable to resolve host box: Name or service not known\nFailed to x\n", false},
        {"", false},
    };
    // Only sudo's own refusals count; a sudo warning followed by the command's own failure, a
    // failure from shutdown itself, or an empty stderr do not.
    for (const auto& c : arrCases)
        EXPECT_EQ(IsSudoRefusal(c.pszStderr), c.bRefusal) << c.pszStderr;
}
} // namespace
