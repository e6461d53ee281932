#pragma once

// This device's key for device links: a P-256 key pair and a self-signed certificate kept in
// the owner-only data folder (link/identity.pem, 0600), created on first use. Other devices
// know it by its pin: "sha256//" + base64 of the SHA-256 of the public key (SPKI DER), which
// this device publishes in its device file in the sync space.

#include <filesystem>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace tallybird::core::link {

class LinkIdentity
{
public:
    // Loads the key from `dir`/identity.pem or creates it. Throws std::runtime_error.
    static std::shared_ptr<LinkIdentity> loadOrCreate(const std::filesystem::path &dir);
    ~LinkIdentity();

    EVP_PKEY *key() const { return m_key; }
    X509 *certificate() const { return m_cert; }
    const std::string &pin() const { return m_pin; }

    // The pin of a certificate's public key.
    static std::string pinOf(X509 *cert);

private:
    LinkIdentity() = default;
    EVP_PKEY *m_key = nullptr;
    X509 *m_cert = nullptr;
    std::string m_pin;
};

} // namespace tallybird::core::link
