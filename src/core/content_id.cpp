/*
 * Runs the format name and then the data through one OpenSSL MD5 context and spells the 16-byte
 * digest as hex, throwing when any step fails.
 */
#include "content_id.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tallybird::core {

std::string ContentId::compute(std::string_view formatName, const wire::Bytes &data)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The two updates join with no separator or length between them, so their order and exact
    // bytes are part of every id.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), formatName.data(), formatName.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16)
        throw std::runtime_error("cannot compute the entry id: MD5 is unavailable");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: the byte 0x3A becomes "3a".
        id.push_back(kHex[digest[i] >> 4]);
        id.push_back(kHex[digest[i] & 0xF]);
    }
    return id;
}

} // namespace tallybird::core
