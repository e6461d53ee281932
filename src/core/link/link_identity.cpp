/*
 * Loads or creates the key pair and self-signed certificate that stand for this device on links,
 * and derives the pin from the public key. A stored pair is used only if both parts can be read,
 * belong together and yield a pin; otherwise a fresh pair is generated and written over the old
 * file. The object owns both OpenSSL handles and frees them at its end, also when creation throws
 * halfway.
 */
#include "link_identity.h"

#include "data_dir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tallybird::core::link {

namespace {

struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};

X509 *makeCertificate(EVP_PKEY *key)
{
    X509 *cert = X509_new();
    if (!cert)
        return nullptr;
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid 1970-2099: the pin is what counts, and a wrong device clock must not break links.
    ASN1_TIME_set_string(X509_getm_notBefore(cert), "19700101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert), "20991231235959Z");
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("tallybird device"), -1, -1, 0);
    // Issuer and subject are the same because the key signs its own certificate. Signing has to
    // come last, since the signature covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    if (!X509_sign(cert, key, EVP_sha256())) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

} // namespace

LinkIdentity::~LinkIdentity()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

// Hashes only the public key structure, not the whole certificate, so a new certificate for the
// same key keeps its pin. An empty result means failure.
std::string LinkIdentity::pinOf(X509 *cert)
{
    if (!cert)
        return {};
    X509_PUBKEY *pub = X509_get_X509_PUBKEY(cert);
    unsigned char *der = nullptr;
    // With a null `der` OpenSSL allocates the output itself, hence the OPENSSL_free below.
    const int len = i2d_X509_PUBKEY(pub, &der);
    if (len <= 0)
        return {};
    unsigned char digest[32];
    unsigned int dlen = 0;
    const bool ok = EVP_Digest(der, std::size_t(len), digest, &dlen, EVP_sha256(), nullptr) && dlen == 32;
    OPENSSL_free(der);
    if (!ok)
        return {};
    unsigned char b64[64];
    // 32 bytes become 44 base64 characters plus a terminating zero, which fits in 64; the whole
    // pin is 8 + 44 = 52 characters.
    const int n = EVP_EncodeBlock(b64, digest, 32);
    return "sha256//" + std::string(reinterpret_cast<char *>(b64), std::size_t(n));
}

std::shared_ptr<LinkIdentity> LinkIdentity::loadOrCreate(const std::filesystem::path &dir)
{
    DataDir::prepare(dir);
    const std::filesystem::path file = dir / "identity.pem";
    std::shared_ptr<LinkIdentity> id(new LinkIdentity);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        DataDir::prepareOwnerOnlyFile(file); // refuses links and other owners
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
        if (f) {
            // The key is read before the certificate, in the order they are written below; the
            // reader moves forward through one open file.
            id->m_key = PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr);
            id->m_cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
        }
        if (id->m_key && id->m_cert && X509_check_private_key(id->m_cert, id->m_key) == 1) {
            id->m_pin = pinOf(id->m_cert);
            if (!id->m_pin.empty())
                return id;
        }
        // Unreadable or damaged: make a new one; the new pin is published with the next
        // device-file write.
        X509_free(id->m_cert);
        EVP_PKEY_free(id->m_key);
        // Without these resets the destructor would free the old certificate again if generating
        // the key throws.
        id->m_cert = nullptr;
        id->m_key = nullptr;
    }
    id->m_key = EVP_EC_gen("P-256");
    if (!id->m_key)
        throw std::runtime_error("could not create the device link key");
    id->m_cert = makeCertificate(id->m_key);
    if (!id->m_cert)
        throw std::runtime_error("could not create the device link certificate");
    id->m_pin = pinOf(id->m_cert);
    // Written under a second name and renamed at the end, so a failed write leaves the existing
    // file as it was.
    const std::filesystem::path tmp = dir / "identity.pem.new";
    std::filesystem::remove(tmp, ec);
    DataDir::prepareOwnerOnlyFile(tmp);
    {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(tmp.c_str(), "wb"));
        // The flush is checked because a full disk may show only when buffered bytes go out. The
        // enclosing block closes the file before the rename.
        if (!f || !PEM_write_PrivateKey(f.get(), id->m_key, nullptr, nullptr, 0, nullptr, nullptr) ||
            !PEM_write_X509(f.get(), id->m_cert) || std::fflush(f.get()) != 0)
            throw std::runtime_error("could not store the device link key");
    }
    std::filesystem::rename(tmp, file);
    return id;
}

} // namespace tallybird::core::link
