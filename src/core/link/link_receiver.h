#pragma once

// The fetching end of device links: asks a device for files and writes what it sends into a
// fresh folder, checking every name and size again and never writing outside that folder;
// and the asking end of a join over the link.

#include "link_join.h"
#include "link_limits.h"
#include "link_tls.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tallybird::core::link {

struct FetchRequest
{
    std::vector<std::string> addresses; // tried in order
    std::uint16_t port = 0;
    std::string pin;                    // the source's published pin
    std::vector<std::string> paths;     // file URI lines
    std::filesystem::path receivedRoot; // "received" in the data folder
    LinkLimits limits;
    std::chrono::milliseconds connectTimeout{3000};
};

// Answers the folder holding the received files. Throws LinkError with a text for the user;
// a partly written folder is removed first.
std::filesystem::path fetchFiles(const TlsContext &ctx, const FetchRequest &request, TlsConnection::StopFn stop);

struct JoinRequest
{
    std::vector<std::string> addresses; // tried in order
    std::uint16_t port = 0;
    std::string pin;                    // the joining device's published pin
    std::string peerClientId;           // the joining device
    std::string ownClientId;
    sync::crypto::PublicKey ownKey{};
    LinkLimits limits;
    std::chrono::milliseconds connectTimeout{3000};
};

// POST /v1/join to the device: answers its key and the session's exported keying material.
// Throws LinkError with a text for the user (not reachable, another key, refused, malformed).
JoinExchange requestJoin(const TlsContext &ctx, const JoinRequest &request, TlsConnection::StopFn stop);

// Sends the fixed hello to one address; true when a device with this pin and client id
// answered.
bool probeHello(const TlsContext &ctx, const std::string &address, std::uint16_t port, const std::string &pin,
                const std::string &clientId, std::chrono::milliseconds timeout, TlsConnection::StopFn stop);

// Removes folders under `receivedRoot` last changed more than `maxAge` ago.
void removeOldReceived(const std::filesystem::path &receivedRoot, std::chrono::seconds maxAge);

} // namespace tallybird::core::link
