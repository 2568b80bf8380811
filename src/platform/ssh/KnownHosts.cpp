/*
 * Finds the lines of an OpenSSH known_hosts text that apply to one host and port, and returns each
 * line's number and second field. Each line is split into blank-separated fields. Comment lines,
 * marker lines and lines with fewer than three fields are skipped. The host field matches either
 * as a hashed "|1|" entry, checked by recomputing HMAC-SHA1, or as a comma-separated list of
 * case-insensitive glob patterns in which a negated match rejects the line.
 */
#include "platform/ssh/KnownHosts.h"

#include <fnmatch.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include "common/Base64.h"

namespace qv::ssh
{
namespace
{
// Runs of spaces and tabs separate fields, so no field is empty.
std::vector<std::string_view> Fields(std::string_view strLine)
{
    std::vector<std::string_view> arr;
    size_t n = 0;
    while (n < strLine.size())
    {
        n = strLine.find_first_not_of(" \t", n);
        if (n == std::string_view::npos)
            break;
        size_t nEnd = strLine.find_first_of(" \t", n);
        if (nEnd == std::string_view::npos)
            nEnd = strLine.size();
        arr.push_back(strLine.substr(n, nEnd - n));
        n = nEnd;
    }
    return arr;
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))", as ssh-keygen -H writes it.
bool HashedNameMatches(std::string_view strPattern, const std::string& strName)
{
    // Drops the "|1|" prefix that NamesMatch has already checked.
    std::string_view str = strPattern.substr(3);
    size_t nBar = str.find('|');
    if (nBar == std::string_view::npos)
        return false;
    std::string strSalt;
    std::string strHash;
    if (!Base64Decode(str.substr(0, nBar), strSalt) || !Base64Decode(str.substr(nBar + 1), strHash))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (!HMAC(EVP_sha1(), strSalt.data(), static_cast<int>(strSalt.size()),
              reinterpret_cast<const unsigned char*>(strName.data()), strName.size(), digest,
              &nDigest))
        return false;
    // Equal only when the decoded hash has the digest's length and bytes.
    return std::string_view(reinterpret_cast<const char*>(digest), nDigest) == strHash;
}

// A negated pattern that matches rejects the line outright, even if another pattern matched before
// or after it.
bool NamesMatch(std::string_view strNames, const std::string& strName)
{
    if (strNames.substr(0, 3) == "|1|")
        return HashedNameMatches(strNames, strName);
    bool bMatch = false;
    size_t n = 0;
    // Uses <= so the pattern after the last comma is read; empty patterns from doubled commas are
    // skipped.
    while (n <= strNames.size())
    {
        size_t nComma = strNames.find(',', n);
        if (nComma == std::string_view::npos)
            nComma = strNames.size();
        std::string strPattern(strNames.substr(n, nComma - n));
        bool bNegated = !strPattern.empty() && strPattern[0] == '!';
        if (bNegated)
            strPattern.erase(0, 1);
        if (!strPattern.empty() &&
            (strcasecmp(strPattern.c_str(), strName.c_str()) == 0 ||
             fnmatch(strPattern.c_str(), strName.c_str(), FNM_CASEFOLD) == 0))
        {
            if (bNegated)
                return false;
            bMatch = true;
        }
        n = nComma + 1;
    }
    return bMatch;
}
} // namespace

std::vector<CKnownHostLine> FindKnownHostLines(std::string_view strText, const std::string& strHost,
                                               int nPort)
{
    // Port 22 or an unset port uses the bare name, and any other port the bracketed form, e.g.
    // "[host]:2222".
    const std::string strName =
        nPort == 22 || nPort <= 0 ? strHost : "[" + strHost + "]:" + std::to_string(nPort);
    std::vector<CKnownHostLine> arrLines;
    int nLine = 0;
    size_t n = 0;
    while (n < strText.size())
    {
        size_t nEnd = strText.find('\n', n);
        if (nEnd == std::string_view::npos)
            nEnd = strText.size();
        std::string_view strLine = strText.substr(n, nEnd - n);
        n = nEnd + 1;
        // Line numbers start at 1 and count every line, skipped ones included.
        ++nLine;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.remove_suffix(1);
        std::vector<std::string_view> arrFields = Fields(strLine);
        // arrFields[0] is never empty, because Fields yields no empty fields.
        if (arrFields.size() < 3 || arrFields[0][0] == '#' || arrFields[0][0] == '@')
            continue;
        if (NamesMatch(arrFields[0], strName))
            arrLines.push_back({nLine, std::string(arrFields[1])});
    }
    return arrLines;
}
} // namespace qv::ssh
