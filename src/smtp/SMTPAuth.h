#pragma once

#include <string>
#include <string_view>

namespace qv::smtp
{
// HMAC-MD5 (RFC 2104) of data keyed with key, as 32 lower-case hexadecimal digits.
std::string HmacMd5Hex(std::string_view key, std::string_view data);
// The client's answer to a CRAM-MD5 challenge (RFC 2195), before base64: user, a space and the
// keyed digest of the decoded challenge.
std::string CramMd5Answer(std::string_view user, std::string_view password,
                          std::string_view challenge);
} // namespace qv::smtp
