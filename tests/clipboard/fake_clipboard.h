#pragma once

// Test doubles of the platform clipboard: item readers that offer chosen formats in a chosen
// order, and a system clipboard whose reads can be held open, whose writes are counted and
// whose changes come from the application the test names.

#include "core_lib_errors.h"
#include "pending_result.h"
#include "system_clipboard.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tallybird::test {

class FakeItemReader final : public ClipboardItemReader
{
public:
    // If several flags are set, fails wins over noValue. Only readValue looks at noValue; readFile
    // ignores it.
    struct Offer
    {
        ClipFormat format;
        QByteArray bytes;
        bool synthesized = false;
        bool isVirtual = false;
        bool fails = false;   // the read answers through the error callback
        bool noValue = false; // the read answers without a value
    };

    // `offers` in the owner's offer order. `deferred`: answers come from the event loop.
    explicit FakeItemReader(QList<Offer> offers, bool deferred = false)
        : m_offers(std::move(offers)), m_deferred(deferred)
    {
    }

    bool canProvide(ClipFormat f) const override { return find(f) != nullptr; }
    // The result keeps the order of the offers, not that of the request, and names a repeated
    // format once: offers A, B, A with a request for B, A give A, B.
    QList<ClipFormat> availableFormats(const QList<ClipFormat> &requested) const override
    {
        QList<ClipFormat> out;
        for (const Offer &o : m_offers)
            if (requested.contains(o.format) && !out.contains(o.format))
                out.append(o.format);
        return out;
    }
    // Returns false, with no callback and no count, for a format that is not offered or is an
    // image; images go through readFile. When it returns true, one of the two callbacks is called
    // once.
    bool readValue(ClipFormat f, ValueCallback onValue, ErrorCallback onError) override
    {
        const Offer *o = find(f);
        if (!o || isImageFormat(f))
            return false;
        ++reads;
        // The lambda holds a pointer into m_offers, so with deferred answers the reader must stay
        // alive until the event loop has run it.
        answer([o, onValue, onError] {
            if (o->fails)
                onError(std::make_exception_ptr(GenericException(QStringLiteral("read failed"))));
            else if (o->noValue)
                onValue(std::nullopt);
            else
                onValue(QString::fromUtf8(o->bytes));
        });
        return true;
    }
    bool readFile(ClipFormat f, FileCallback onFile, ErrorCallback onError) override
    {
        const Offer *o = find(f);
        if (!o || !isImageFormat(f))
            return false;
        ++reads;
        answer([o, onFile, onError] {
            if (o->fails)
                onError(std::make_exception_ptr(GenericException(QStringLiteral("read failed"))));
            else
                onFile(o->bytes);
        });
        return true;
    }
    bool isSynthesized(ClipFormat f) const override { return find(f) && find(f)->synthesized; }
    bool isVirtual(ClipFormat f) const override { return find(f) && find(f)->isVirtual; }

    int reads = 0;

private:
    // The first offer wins when a format is listed twice. The pointer stays valid for the reader's
    // lifetime because m_offers is not changed after construction.
    const Offer *find(ClipFormat f) const
    {
        for (const Offer &o : m_offers)
            if (o.format == f)
                return &o;
        return nullptr;
    }
    // Without m_deferred the callback runs before readValue or readFile has returned true, so
    // callers meet both orders. The deferred form needs a running event loop.
    void answer(std::function<void()> fn)
    {
        if (m_deferred)
            QTimer::singleShot(0, std::move(fn));
        else
            fn();
    }

    QList<Offer> m_offers;
    bool m_deferred;
};

inline std::shared_ptr<ClipboardItemReader> item(QList<FakeItemReader::Offer> offers,
                                                 bool deferred = false)
{
    return std::make_shared<FakeItemReader>(std::move(offers), deferred);
}

class FakeSystemClipboard final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override { return read(std::string()); }
    QCoro::Task<std::optional<ClipboardContents>> read(const std::string &notice) override
    {
        ++reads;
        notices.push_back(notice);
        const std::optional<ClipboardContents> snapshot = contents; // what was on it now
        if (holdReads) {
            PendingResult<bool> gate;
            heldReads.push_back(gate);
            co_await gate;
        }
        if (readFails) {
            if (failWith)
                failWith();
            throw GenericException(QStringLiteral("clipboard unavailable"));
        }
        co_return snapshot;
    }
    ClipboardSource sourceOf(const std::string &notice) override
    {
        sourceNotices.push_back(notice);
        return source;
    }
    QCoro::Task<void> writeEmptyText() override
    {
        ++emptyWrites;
        if (writeFails)
            throw GenericException(QStringLiteral("write refused"));
        co_return;
    }
    void releaseOldestRead()
    {
        auto gate = heldReads.front();
        heldReads.pop_front();
        gate.complete(true);
    }
    void releaseNewestRead()
    {
        auto gate = heldReads.back();
        heldReads.pop_back();
        gate.complete(true);
    }

    std::optional<ClipboardContents> contents;
    ClipboardSource source;                  // who every change comes from
    std::vector<std::string> sourceNotices; // what each lookup was given
    bool holdReads = false;
    bool readFails = false;
    std::function<void()> failWith; // throws the failure of a failing read, when set
    bool writeFails = false;
    int reads = 0;
    std::vector<std::string> notices; // what each read was given
    int emptyWrites = 0;
    std::deque<PendingResult<bool>> heldReads;
};

inline ClipboardContents contentsOf(std::vector<std::shared_ptr<ClipboardItemReader>> items,
                                    bool sensitive = false)
{
    return ClipboardContents{sensitive, std::move(items)};
}

} // namespace tallybird::test
