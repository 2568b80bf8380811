#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::shell
{
// The parts of the freedesktop Desktop Entry format the program writes and reads back.

// One argument of an Exec key: quoted when it holds a reserved character, '%' doubled, and the
// result escaped as a string value (backslashes doubled).
std::string QuoteExecArgument(const std::string& strArg);
// Splits an Exec value (as stored in the file) into its arguments, undoing both escape levels.
std::vector<std::string> SplitExec(const std::string& strValue);

// The value of a key in a group ("Desktop Entry") of a desktop entry's text; the localised
// variants (Name[de]) are not this key. Leading and trailing blanks of the value are removed.
std::optional<std::string> FindKey(const std::string& strText, const std::string& strGroup,
                                   const std::string& strKey);
// The text with the key set in the group (added when missing, the group too) or, strValue
// null, removed. Every other line stays as it was.
std::string SetKey(const std::string& strText, const std::string& strGroup,
                   const std::string& strKey, const std::optional<std::string>& strValue);
} // namespace qv::shell
