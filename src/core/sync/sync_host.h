#pragma once

// What the sync engine needs from the rest of the core: the database and the vault that seals
// its credentials, this device's identity and link, and the history it imports other devices' entries into.

#include "database.h"
#include "history_edit.h"
#include "link_advert.h"
#include "link_join.h"
#include "records.h"
#include "secret_vault.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybird::core::sync {

class SyncHost
{
public:
    using Import = HistoryEdit::Import;
    virtual ~SyncHost() = default;
    virtual Database &database() = 0;
    // Seals the credentials kept in the database.
    virtual SecretVault &secretVault() = 0;
    virtual std::string clientId() = 0;
    virtual std::string localName() = 0;
    // Gives this device a fresh client id (its data folder turned out to be a copy).
    virtual std::string renewClientId() = 0;
    // Runs `edit` in one transaction, with the history's other writers held off. `quiet`:
    // the list stream is told later through refreshList() instead of once per change;
    // otherwise it learns of every change of `edit` after the commit.
    virtual void editHistory(const std::function<void(HistoryEdit &)> &edit, bool quiet) = 0;
    virtual void refreshList() = 0;
    // True when an entry with this id exists locally.
    virtual bool hasEntry(const std::string &id) = 0;
    // This device's link, published with every device-file write.
    virtual link::LinkAdvert localLink() { return {}; }
    // Called after every listing with the other devices of the space.
    virtual void devicesSeen(std::vector<link::PeerRecord>) {}
    // Joining over the device link (the approving side): exchanges public keys with the
    // device `clientId`, which must be listed and reachable; blocks for at most a few seconds.
    // Throws std::runtime_error with a readable reason (no link, not reachable, refused).
    virtual link::JoinExchange exchangeJoinKeys(const std::string &clientId,
                                                const sync::crypto::PublicKey &ownKey)
    {
        (void)clientId;
        (void)ownKey;
        throw std::runtime_error("This device has no device link.");
    }
    // The joining side: who answers a join started over the link (empty: refuse every one).
    virtual void setJoinHandler(link::JoinHandler) {}
    // The OAuth client registration for `provider` (renewing tokens needs it).
    virtual CloudProviderOAuthConfig oauthClient(CloudProvider) { return {}; }
};

} // namespace tallybird::core::sync
