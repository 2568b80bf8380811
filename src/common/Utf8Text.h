#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv
{
// Decodes the UTF-8 character at str[i]: its length in bytes, or 0 for an invalid sequence
// (overlong, surrogate, above U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view str, size_t i, uint32_t& nCode);
void AppendUtf8(std::string& str, uint32_t nCode);

// The longest head of str of at most nMaxBytes bytes that does not end inside a UTF-8 character.
// Invalid bytes are kept as they are and may be cut anywhere: they belong to no character.
std::string Utf8Truncate(std::string_view str, size_t nMaxBytes);

// A text made safe to print or store as one line: line feed, carriage return and tab become
// \n, \r and \t; other C0 controls, DEL and bytes that are not UTF-8 become \xNN (upper-case
// hex); C1 controls and the Unicode line and paragraph separators become \uNNNN. Everything
// else, the backslash included, stays as it is, so counter paths and "\\host" names read as
// typed; the cost is that a typed backslash-n reads like an escaped line feed. The result holds
// no control character and only valid UTF-8, so escaping it again changes nothing, and each
// layer that prints or stores a text may escape it without doubling.
// With nMaxBytes the result is cut to that size, never inside a character or an escape.
std::string EscapeControls(std::string_view str, size_t nMaxBytes = std::string::npos);
} // namespace qv
