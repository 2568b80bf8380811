#pragma once

#include <string>

namespace qv
{
// The stored form of the SMTP password: Base64 of the password's bytes each XORed with one key
// byte, followed by one NUL that is not XORed. It keeps the password from being read at a
// glance in the store; it is no encryption.
std::string ScramblePassword(const std::string& strPassword);
// The password of a stored form, up to its first NUL; empty when the text is not Base64.
std::string UnscramblePassword(const std::string& strStored);
} // namespace qv
