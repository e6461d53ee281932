#pragma once

// Joining an encrypted sync space over the device link: the approving device connects to the
// joining one (pinned, mutually authenticated TLS 1.3, as for file fetches) and the two
// exchange their public keys in one request (POST /v1/join). Both then derive the six-digit
// code from the TLS session's exported keying material, so a man in the middle, who holds two
// sessions, makes the two devices show different codes.

#include "space_crypto.h"
#include "wire.h"

#include <functional>
#include <optional>
#include <string>

namespace tallybird::core::link {

struct JoinExchange
{
    std::string peerClientId;
    sync::crypto::PublicKey peerKey{};
    wire::Bytes exporter; // 32 bytes, label sync::crypto::kLinkExporterLabel, no context
};

// The joining side's answer to a device of the space that starts a join over the link: this
// device's public key, or nullopt to refuse (it is not waiting for approval).
using JoinHandler = std::function<std::optional<sync::crypto::PublicKey>(
    const std::string &peerClientId, const sync::crypto::PublicKey &peerKey,
    const wire::Bytes &exporter)>;

} // namespace tallybird::core::link
