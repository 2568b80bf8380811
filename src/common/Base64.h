#pragma once

#include <string>
#include <string_view>

namespace qv
{
// RFC 4648 base64. nLineLength > 0 breaks the output into lines of that many characters
// separated by CRLF (RFC 2045 uses 76).
std::string Base64Encode(std::string_view data, size_t nLineLength = 0);
// Decodes, skipping white space; false on any other character or bad padding.
bool Base64Decode(std::string_view text, std::string& out);
} // namespace qv
