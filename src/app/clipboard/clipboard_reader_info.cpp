/*
 * Turns the reader's callback reads into coroutines: each read starts the platform call, then
 * suspends on a PendingResult until one of the two callbacks completes or fails it.
 */
#include "clipboard_reader_info.h"

#include "pending_result.h"

namespace tallybird {

QCoro::Task<ReaderInfo> ReaderInfo::fromReader(std::shared_ptr<ClipboardItemReader> reader)
{
    co_return ReaderInfo{std::move(reader)};
}

QCoro::Task<std::optional<QString>> ReaderInfo::readValue(ClipFormat format) const
{
    auto keep = reader; // the reader must outlive its callbacks
    PendingResult<std::optional<QString>> result;
    const bool started = keep->readValue(
        format, [result](std::optional<QString> v) { result.complete(std::move(v)); },
        [result](std::exception_ptr e) { result.fail(std::move(e)); });
    // A read that did not start calls neither callback, so awaiting the result here would suspend
    // forever.
    if (!started)
        co_return std::nullopt;
    co_return co_await result;
}

QCoro::Task<std::optional<QByteArray>> ReaderInfo::readFile(ClipFormat format) const
{
    auto keep = reader;
    PendingResult<std::optional<QByteArray>> result;
    const bool started = keep->readFile(
        format, [result](QByteArray bytes) { result.complete(std::move(bytes)); },
        [result](std::exception_ptr e) { result.fail(std::move(e)); });
    // None means only that the read did not start; a file without bytes arrives as an empty array.
    if (!started)
        co_return std::nullopt;
    co_return co_await result;
}

} // namespace tallybird
