#include "history_feed.h"

#include "logger.h"
#include "port_sender.h"

#include <algorithm>

namespace tallybird::core {

void HistoryFeed::start(const PortSender &sender, std::int64_t port,
                        std::shared_ptr<const HistoryStore> store)
{
    if (!m_executor.post([this, &sender, port, store = std::move(store)]() mutable {
            guarded([&] { startStream(sender, port, std::move(store)); });
        }))
        logDebug(logcat::kHistory, "list stream not started: the core is shutting down");
}

void HistoryFeed::stop()
{
    m_executor.runAndWait([this] { endStream(); });
}

void HistoryFeed::setQuery(std::string queryBytes)
{
    m_executor.post([this, q = std::move(queryBytes)] {
        guarded([&] {
            if (!m_stream)
                return;
            m_stream->query = SearchQuery::parse(q);
            sendReset(kPageSize);
        });
    });
}

void HistoryFeed::setVisibleEnd(std::uint32_t visibleEnd)
{
    m_executor.post([this, visibleEnd] { guarded([&] { fill(visibleEnd); }); });
}

void HistoryFeed::entryStored(HistoryStore::Stored stored)
{
    m_executor.post([this, s = std::move(stored)]() mutable { guarded([&] { onStored(s); }); });
}

void HistoryFeed::entriesRemoved(std::vector<std::string> ids)
{
    if (ids.empty())
        return;
    m_executor.post([this, ids = std::move(ids)] { guarded([&] { onRemoved(ids); }); });
}

void HistoryFeed::pinChanged(std::vector<std::string> ids, bool pinned)
{
    if (ids.empty())
        return;
    m_executor.post([this, ids = std::move(ids), pinned] { guarded([&] { onPinChanged(ids, pinned); }); });
}

template <class F> void HistoryFeed::guarded(F &&task)
{
    try {
        task();
    } catch (const std::exception &e) {
        failStream(e.what());
    } catch (...) {
        failStream("unknown failure");
    }
}

void HistoryFeed::failStream(const std::string &why)
{
    // The receiver may hold half a reset: it is told, so that it can start over, instead of
    // waiting for batches that never come.
    logError(logcat::kHistory, "list stream failed: " + why);
    if (!m_stream)
        return;
    m_stream->sender->postError(m_stream->port, "the history list failed: " + why);
    m_stream.reset();
}

void HistoryFeed::refresh()
{
    m_executor.post([this] {
        if (m_stream)
            sendReset(std::max(kPageSize, m_stream->delivered.size()));
    });
}

void HistoryFeed::shutdown()
{
    m_executor.runAndWait([this] { endStream(); });
    m_executor.stop();
}

void HistoryFeed::startStream(const PortSender &sender, std::int64_t port,
                              std::shared_ptr<const HistoryStore> store)
{
    endStream(); // the replaced stream is closed before the new one starts
    m_stream.emplace();
    m_stream->sender = &sender;
    m_stream->port = port;
    m_stream->store = std::move(store);
    logDebug(logcat::kHistory, "list stream started on port " + std::to_string(port));
    sendReset(kPageSize);
}

void HistoryFeed::endStream()
{
    if (!m_stream)
        return;
    m_stream->sender->postCloseStream(m_stream->port);
    logDebug(logcat::kHistory, "list stream on port " + std::to_string(m_stream->port) + " closed");
    m_stream.reset();
}

void HistoryFeed::remember(const HistoryEntry &entry)
{
    Stream &s = *m_stream;
    s.delivered.set(entry.item.id, entry.key);
    s.topKey = std::max(s.topKey, entry.key);
    s.lowestKey = std::min(s.lowestKey, entry.key);
}

HistoryStore::DataLimits HistoryFeed::dataLimits() const
{
    const Stream *s = &*m_stream;
    HistoryStore::DataLimits limits;
    limits.known = [s](const std::string &id) {
        return s->delivered.contains(id) || s->retired.contains(id);
    };
    limits.maxDataBytes = kMaxBatchBytes;
    return limits;
}

void HistoryFeed::sendReset(std::size_t window)
{
    Stream &s = *m_stream;
    // The receiver keeps what it held aside until the next reset, so those ids stay known.
    s.retired = std::move(s.delivered);
    s.delivered.clear();
    s.topKey = 0;
    s.lowestKey = HistoryStore::kNoUpperBound;
    s.exhausted = false;
    const HistoryStore::DataLimits limits = dataLimits();
    std::size_t remaining = window;
    bool first = true;
    while (true) {
        const std::size_t limit = std::min(remaining, kMaxBatchItems);
        HistoryStore::Page page = s.store->page(s.query, s.lowestKey, limit, limits);
        const std::size_t got = page.entries.size();
        s.exhausted = !page.cut && got < limit;
        ClipboardListBatch batch;
        batch.reset = first;
        batch.items.reserve(got);
        for (HistoryEntry &e : page.entries) {
            remember(e);
            batch.items.push_back(std::move(e.item));
        }
        if ((first || got > 0) && !send(batch))
            return;
        first = false;
        remaining -= std::min(remaining, got);
        if (s.exhausted || remaining == 0 || got == 0)
            break;
    }
}

void HistoryFeed::fill(std::uint32_t visibleEnd)
{
    const std::size_t wanted = std::size_t(visibleEnd) + kPageSize;
    while (m_stream && !m_stream->exhausted && m_stream->delivered.size() < wanted) {
        Stream &s = *m_stream;
        HistoryStore::Page page = s.store->page(s.query, s.lowestKey, kPageSize, dataLimits());
        s.exhausted = !page.cut && page.entries.size() < kPageSize;
        ClipboardListBatch batch;
        for (HistoryEntry &e : page.entries) {
            if (s.delivered.contains(e.item.id))
                continue; // already held by the receiver: never sent twice
            remember(e);
            batch.items.push_back(std::move(e.item));
        }
        if (batch.items.empty() || !send(batch))
            break;
    }
}

void HistoryFeed::onStored(HistoryStore::Stored &stored)
{
    if (!m_stream)
        return;
    Stream &s = *m_stream;
    // Evicted entries the receiver holds go in the batch that brings the new one, or alone.
    std::vector<std::string> removed = forget(stored.evicted);

    std::int64_t *const held = s.delivered.find(stored.id);
    if (held) {
        if (*held == stored.key) {
            sendRemoved(std::move(removed)); // a batch built after this change placed it
            return;
        }
        if (*held != s.topKey) {
            // A loaded entry moves up: the receiver cannot reorder.
            sendReset(std::max(kPageSize, s.delivered.size()));
            return;
        }
        *held = stored.key; // already the receiver's newest: nothing moves
        s.topKey = stored.key;
        sendRemoved(std::move(removed));
        return;
    }

    // With the bytes at hand (ids name content, so they are the stored bytes), the entry is
    // read without its data: a large picture is not read back right after it was written.
    HistoryStore::DataLimits limits = dataLimits();
    if (stored.data)
        limits.known = [&stored, known = std::move(limits.known)](const std::string &id) {
            return id == stored.id || known(id);
        };
    std::optional<HistoryEntry> entry = s.store->findMatching(s.query, stored.id, limits);
    if (!entry) {
        sendRemoved(std::move(removed)); // not matching the query, or already gone again
        return;
    }
    const bool receiverHolds = s.delivered.contains(stored.id) || s.retired.contains(stored.id);
    if (stored.data && !receiverHolds)
        entry->item.data = std::move(*stored.data);
    if (s.delivered.empty() || entry->key > s.topKey) {
        // New to the receiver and newer than all it holds (also a re-copy of an entry it has
        // not loaded): it goes on top.
        remember(*entry);
        ClipboardListBatch batch;
        batch.prepend = true;
        batch.items.push_back(std::move(entry->item));
        batch.removedIds = std::move(removed);
        send(batch);
    } else if (entry->key >= s.lowestKey) {
        sendReset(std::max(kPageSize, s.delivered.size() + 1));
    } else {
        // It lies below the loaded part and arrives with paging.
        sendRemoved(std::move(removed));
    }
}

std::vector<std::string> HistoryFeed::forget(const std::vector<std::string> &ids)
{
    Stream &s = *m_stream;
    std::vector<std::string> held;
    for (const std::string &id : ids) {
        if (s.delivered.erase(id))
            held.push_back(id);
        // Gone from the store: no later batch names it as a reference.
        s.retired.erase(id);
    }
    return held;
}

bool HistoryFeed::sendRemoved(std::vector<std::string> removed)
{
    if (removed.empty())
        return true;
    Stream &s = *m_stream;
    if (removed.size() > kMaxBatchItems && removed.size() > s.delivered.size()) {
        // A clear of a long loaded list: what stays is shorter than the ids that went.
        sendReset(std::max(kPageSize, s.delivered.size()));
        return m_stream.has_value();
    }
    ClipboardListBatch batch;
    batch.removedIds = std::move(removed);
    return send(batch);
}

void HistoryFeed::onRemoved(const std::vector<std::string> &ids)
{
    if (!m_stream)
        return;
    sendRemoved(forget(ids));
}

void HistoryFeed::onPinChanged(const std::vector<std::string> &ids, bool pinned)
{
    if (!m_stream)
        return;
    ClipboardListBatch batch;
    for (const std::string &id : ids)
        if (m_stream->delivered.contains(id))
            (pinned ? batch.pinnedIds : batch.unpinnedIds).push_back(id);
    if (!batch.pinnedIds.empty() || !batch.unpinnedIds.empty())
        send(batch);
}

namespace {

// Encodes a success reply into a buffer of exactly its final size: one allocation and one
// copy of each entry's data, however large (a 64 MiB image would otherwise be copied again
// by every growth step of the buffer and once more to put the tag byte in front).
class ReplyWriter : public wire::WriterBase<ReplyWriter>
{
public:
    explicit ReplyWriter(std::size_t size) { m_bytes.reserve(size); }
    void append(const void *data, std::size_t n)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    void appendByte(std::uint8_t b) { m_bytes.push_back(b); }
    wire::Bytes take() { return std::move(m_bytes); }

private:
    wire::Bytes m_bytes;
};

wire::Bytes successReply(const ClipboardListBatch &batch)
{
    constexpr std::size_t kLength = 4; // every string, byte list and list starts with one
    std::size_t size = 1 + kLength + 2 + 3 * kLength;
    for (const ClipboardListItem &i : batch.items)
        size += 5 * kLength + i.id.size() + i.format.size() + i.sourceClientId.size() + 3 + 8 +
                i.sourceApp.size() + i.data.size();
    for (const auto *ids : {&batch.removedIds, &batch.pinnedIds, &batch.unpinnedIds})
        for (const std::string &id : *ids)
            size += kLength + id.size();
    ReplyWriter w(size);
    w.writeU8(std::uint8_t(wire::ReplyTag::Success));
    wire::encode(w, batch);
    return w.take();
}

} // namespace

bool HistoryFeed::send(const ClipboardListBatch &batch)
{
    Stream &s = *m_stream;
    wire::Bytes message = successReply(batch);
    if (s.sender->post(s.port, message))
        return true;
    const std::size_t size = message.size();
    message = {};
    // Either nobody listens any more (the app cancelled its subscription), or the host would
    // not take this message. An error message tells an open port that the stream is over, so
    // the receiver does not wait for batches that never come.
    if (s.sender->postError(s.port, "the history list stream ended: a batch of " +
                                        std::to_string(size) + " bytes could not be delivered")) {
        logWarning(logcat::kHistory, "list stream on port " + std::to_string(s.port) +
                                         " ended: the host refused a batch of " +
                                         std::to_string(size) + " bytes");
    } else {
        logDebug(logcat::kHistory, "list stream port " + std::to_string(s.port) +
                                       " is closed; stream ended");
    }
    m_stream.reset();
    return false;
}

} // namespace tallybird::core
