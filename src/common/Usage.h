#pragma once

#include <string>

// Every way to start the program, in one table: --help prints it whole, each console mode quotes
// its own line in its usage error, and tests compare both against it.
namespace qv
{
struct CUsageMode
{
    const char* pszLabel;    // how --help names it: "--scan-ports", "--console HOST..."
    const char* pszSynopsis; // the words after "quorvane"
    const char* pszText;     // what the mode does, one sentence
};

struct CUsageOption
{
    const char* pszOption; // "--interval SECONDS"
    const char* pszText;
};

// The modes in the order --help lists them, ended by an entry with a null synopsis.
const CUsageMode* UsageModes();
// The options of the console modes, ended by an entry with a null option.
const CUsageOption* UsageOptions();
// The synopsis of the mode whose synopsis starts with strPrefix ("--console [--no-table]",
// "--trace"); empty when none does.
std::string UsageSynopsis(const std::string& strPrefix);
// The whole --help text.
std::string HelpText();
} // namespace qv
