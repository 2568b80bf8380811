#include "settings/PasswordScrambler.h"

#include "common/Base64.h"

namespace qv
{
namespace
{
constexpr unsigned char kKeyByte = 0xA5;
}

std::string ScramblePassword(const std::string& strPassword)
{
    std::string strBytes;
    strBytes.reserve(strPassword.size() + 1);
    for (char c : strPassword)
        strBytes.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kKeyByte));
    strBytes.push_back('\0');
    return Base64Encode(strBytes);
}

std::string UnscramblePassword(const std::string& strStored)
{
    std::string strBytes;
    if (!Base64Decode(strStored, strBytes))
        return {};
    // The final NUL was stored as it is; a stored form without it (written by hand) still
    // yields every byte.
    size_t nScrambled = strBytes.size();
    if (nScrambled > 0 && strBytes.back() == '\0')
        --nScrambled;
    for (size_t i = 0; i < nScrambled; ++i)
        strBytes[i] = static_cast<char>(static_cast<unsigned char>(strBytes[i]) ^ kKeyByte);
    size_t nNul = strBytes.find('\0');
    return nNul == std::string::npos ? strBytes : strBytes.substr(0, nNul);
}
} // namespace qv
