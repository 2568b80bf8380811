#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::dblog
{
// UTF-8 <-> UTF-16 (as the bytes of 16-bit units in host order, the SQLWCHAR layout of
// unixODBC). Invalid UTF-8 becomes U+FFFD.
std::string Utf8ToUtf16Bytes(std::string_view strUtf8);
std::string Utf16BytesToUtf8(std::string_view strUtf16);

// Makes a text fit a VARCHAR(nMaxChars) column: control characters and bytes that are not UTF-8
// are escaped (EscapeControls), so a row is one line in every viewer and valid UTF-8, and the text
// is cut after nMaxChars characters, never inside a character or an escape. Databases count
// characters, and a value that does not fit or is not valid UTF-8 would be refused for ever.
std::string FitColumn(std::string_view strText, size_t nMaxChars);

// A text as an SQL string literal: single quotes doubled, and backslashes doubled for systems
// whose literals treat the backslash as an escape (DoublesBackslashes).
std::string QuoteLiteral(std::string_view strText, std::string_view strDbmsName);

// The row time text: local time "%Y-%m-%d %H:%M:%S".
std::string FormatLogTime(int64_t nTime);

// True when inet_addr accepts the text as an IPv4 address (it refuses "255.255.255.255", whose
// value is INADDR_NONE).
bool IsDottedAddress(const std::string& strText);
} // namespace qv::dblog
