#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace qv
{
// printf into a std::string; the format strings of the program's texts are printf's.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* pszFormat, va_list args);

std::string Trim(std::string_view str);
std::string ToLower(std::string_view str);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Splits at any of the delimiter characters; empty fields are kept.
std::vector<std::string> Split(std::string_view str, std::string_view delimiters);
} // namespace qv
