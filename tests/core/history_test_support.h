#pragma once

// Helpers for history tests that drive the real core in-process through the app's CoreLib:
// entries built like the app builds them, the content id computed independently (Qt's MD5),
// and a listener that records every batch of a stream.

#include "core_lib.h"
#include "core_lib_errors.h"
#include "formats.h"
#include "records.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tallybird::test {

inline ClipboardListItem entry(formats::Format format, const std::string &data)
{
    ClipboardListItem item;
    item.format = std::string(formats::formatName(format));
    item.data.assign(data.begin(), data.end());
    return item;
}
inline ClipboardListItem textEntry(const std::string &text)
{
    return entry(formats::Format::plainText, text);
}

inline std::string expectedId(const ClipboardListItem &item)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(item.format.data(), qsizetype(item.format.size())));
    md5.addData(QByteArrayView(reinterpret_cast<const char *>(item.data.data()),
                               qsizetype(item.data.size())));
    return md5.result().toHex().toStdString();
}

inline std::string textOf(const ClipboardListItem &item)
{
    return std::string(item.data.begin(), item.data.end());
}

// Runs the event loop until `done` holds or `ms` pass; answers `done()`.
template <class F> bool waitUntil(F done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// Lets queued messages arrive, for checks that nothing (more) comes.
inline void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

// The list a receiver holds after applying `batches` in order, as the app applies them: a
// reset replaces the list (keeping the replaced entries aside), a prepend batch goes on top
// in its own order, others are appended, an id already held is skipped, and an entry sent
// without data takes the bytes of the entry with that id that the receiver holds. `broken`
// is set when such an entry names nothing the receiver holds. After the items, removed ids
// leave the list and pin changes apply to the entries held.
struct ReceivedList
{
    std::vector<ClipboardListItem> items;
    std::vector<ClipboardListItem> retired;
    bool broken = false;

    void apply(const ClipboardListBatch &batch)
    {
        if (batch.reset)
            retired = std::exchange(items, {});
        std::vector<ClipboardListItem> added;
        for (ClipboardListItem item : batch.items) {
            if (find(items, item.id) || find(added, item.id))
                continue;
            if (item.data.empty()) {
                const ClipboardListItem *held = find(retired, item.id);
                if (!held) {
                    broken = true;
                    continue;
                }
                item.data = held->data;
            }
            added.push_back(std::move(item));
        }
        items.insert(batch.prepend ? items.begin() : items.end(), added.begin(), added.end());
        for (const std::string &id : batch.removedIds)
            std::erase_if(items, [&](const ClipboardListItem &i) { return i.id == id; });
        for (ClipboardListItem &i : items) {
            if (std::find(batch.pinnedIds.begin(), batch.pinnedIds.end(), i.id) != batch.pinnedIds.end())
                i.pinned = true;
            if (std::find(batch.unpinnedIds.begin(), batch.unpinnedIds.end(), i.id) != batch.unpinnedIds.end())
                i.pinned = false;
        }
    }
    static ReceivedList of(const std::vector<ClipboardListBatch> &batches)
    {
        ReceivedList list;
        for (const auto &b : batches)
            list.apply(b);
        return list;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &i : items)
            out.emplace_back(i.data.begin(), i.data.end());
        return out;
    }

private:
    static const ClipboardListItem *find(const std::vector<ClipboardListItem> &list,
                                         const std::string &id)
    {
        for (const auto &i : list)
            if (i.id == id)
                return &i;
        return nullptr;
    }
};

template <class T> struct Recorder
{
    Recorder() = default;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    // The callbacks point here: a test that fails early must not leave them dangling.
    ~Recorder() { subscription.cancel(); }

    std::vector<T> items;
    bool ended = false;
    std::string error;

    template <class Stream> void attach(Stream stream)
    {
        subscription = stream.listen([this](T item) { items.push_back(std::move(item)); },
                                     [this](std::exception_ptr e) {
                                         ended = true;
                                         try {
                                             std::rethrow_exception(e);
                                         } catch (const Failure &f) {
                                             error = f.text().toStdString();
                                         } catch (const std::exception &x) {
                                             error = x.what();
                                         }
                                     },
                                     [this] { ended = true; });
    }
    bool waitFor(std::size_t count, int ms = 5000)
    {
        return waitUntil([&] { return items.size() >= count; }, ms);
    }

    CoreLibSubscription subscription;
};

} // namespace tallybird::test
