/*
 * Sends each store operation into fail(), which counts the request and throws, so none of them
 * returns a value.
 */
#include "failing_store.h"

namespace tallybird::test {

using core::sync::RemoteError;

FailingStore::FailingStore(RemoteError error) : m_error(std::move(error)) {}

void FailingStore::setError(RemoteError error)
{
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

void FailingStore::fail()
{
    // Counted before the abort check, so aborted requests count too.
    ++m_calls;
    if (aborted())
        throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
    std::lock_guard lock(m_mutex);
    // Copies the error while the lock is held, so a setError on another thread cannot change it
    // midway; unwinding releases the lock.
    throw m_error;
}

void FailingStore::probe() { fail(); }
void FailingStore::ensureFolder(const std::string &) { fail(); }
std::optional<core::sync::RemoteListing> FailingStore::list(const std::string &, std::size_t) { fail(); }
std::optional<core::sync::RemoteFile> FailingStore::get(const std::string &, std::size_t) { fail(); }
bool FailingStore::put(const std::string &, const wire::Bytes &, Precondition, const std::string &) { fail(); }
void FailingStore::remove(const std::string &) { fail(); }

} // namespace tallybird::test
