/*
 * Computes the keyed digest for CRAM-MD5 login with OpenSSL's one-shot HMAC: HmacMd5Hex turns it
 * into hex text, and CramMd5Answer puts the user name and a space in front of it.
 */
#include "smtp/SMTPAuth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/StringFormat.h"

namespace qv::smtp
{
std::string HmacMd5Hex(std::string_view key, std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nLen = 0;
    // HMAC() follows RFC 2104 itself, including a key longer than the block being hashed first.
    static const char kEmpty[] = "";
    // HMAC gets a non-null key pointer even for an empty view, whose data() may be null.
    const char* pKey = key.empty() ? kEmpty : key.data();
    if (!HMAC(EVP_md5(), pKey, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &nLen))
        return {};
    std::string strHex;
    for (unsigned int i = 0; i < nLen; ++i)
        strHex += Format("%02x", digest[i]);
    return strHex;
}

std::string CramMd5Answer(std::string_view user, std::string_view password,
                          std::string_view challenge)
{
    return std::string(user) + " " + HmacMd5Hex(password, challenge);
}
} // namespace qv::smtp
