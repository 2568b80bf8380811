/*
 * Converts between bytes and RFC 4648 base64 text: the encoder packs each three bytes into 24 bits
 * and emits four alphabet characters, padding a short tail with '=', and the decoder accumulates
 * six bits per character back into bytes.
 */
#include "common/Base64.h"

#include <cstdint>

namespace qv
{
namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: the character's 6-bit value, or -1 for anything outside the alphabet,
// padding and white space included.
int DecodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Base64Encode(std::string_view data, size_t nLineLength)
{
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4 + (nLineLength ? data.size() / nLineLength * 2 : 0));
    size_t nColumn = 0;
    auto put = [&](char c)
    {
        // The break goes in before the next character, so the output never ends with CRLF.
        if (nLineLength && nColumn == nLineLength)
        {
            out += "\r\n";
            nColumn = 0;
        }
        out += c;
        ++nColumn;
    };
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3)
    {
        uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
        put(kAlphabet[(n >> 18) & 63]);
        put(kAlphabet[(n >> 12) & 63]);
        put(kAlphabet[(n >> 6) & 63]);
        put(kAlphabet[n & 63]);
    }
    // One leftover byte gives two characters and '==', two leftover bytes give three characters
    // and '='.
    if (i < data.size())
    {
        uint32_t n = uint8_t(data[i]) << 16;
        if (i + 1 < data.size())
            n |= uint8_t(data[i + 1]) << 8;
        put(kAlphabet[(n >> 18) & 63]);
        put(kAlphabet[(n >> 12) & 63]);
        put(i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out)
{
    out.clear();
    uint32_t nBits = 0;
    int nCount = 0;
    int nPadding = 0;
    for (char c : text)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=')
        {
            ++nPadding;
            continue;
        }
        int v = DecodeChar(c);
        // Any alphabet character after an '=' makes the text invalid.
        if (v < 0 || nPadding)
            return false;
        nBits = (nBits << 6) | static_cast<uint32_t>(v);
        if (++nCount == 4)
        {
            out += static_cast<char>((nBits >> 16) & 0xFF);
            out += static_cast<char>((nBits >> 8) & 0xFF);
            out += static_cast<char>(nBits & 0xFF);
            nBits = 0;
            nCount = 0;
        }
    }
    // A single leftover character holds only 6 bits, less than a byte; padding, when present, must
    // complete the last quartet (2 characters with 2 '=', 3 with 1), while unpadded tails are
    // accepted.
    if (nCount == 1 || nPadding > 2 || (nPadding && nCount + nPadding != 4))
        return false;
    // Two characters carry 12 bits, whose top 8 are one byte (shift 4); three carry 18, giving two
    // bytes (shifts 10 and 2).
    if (nCount == 2)
        out += static_cast<char>((nBits >> 4) & 0xFF);
    else if (nCount == 3)
    {
        out += static_cast<char>((nBits >> 10) & 0xFF);
        out += static_cast<char>((nBits >> 2) & 0xFF);
    }
    return true;
}
} // namespace qv
