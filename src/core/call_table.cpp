/*
 * Binds call ids to lambdas that hand the decoded arguments to CoreApp. The template arguments of
 * each add name the argument types in wire order, and the lambda takes the same types after the
 * call context; what it returns is the answer. Stream calls also take the sender from the context
 * and a port parsed from their sink text. One call, the remote file paste, answers later from
 * another thread and leaves its handler by throwing ReplyDeferred. Failures are plain exceptions,
 * thrown through the handler to the dispatcher.
 */
#include "call_table.h"

#include "core_app.h"
#include "dispatcher.h"
#include "port_sender.h"

#include <charconv>
#include <stdexcept>

namespace tallybird::wire {
// Byte-list arguments (the search query): raw bytes, any content.
template <> Bytes decode<Bytes>(Reader &r) { return r.readBytes(); }
} // namespace tallybird::wire

namespace tallybird::core {

using calls::FunctionId;

namespace {

// A stream sink travels as the decimal text of its reply port.
std::int64_t sinkPort(const std::string &sink)
{
    // from_chars ignores the locale and skips no blanks, so " 42" and "+42" are refused.
    std::int64_t port = 0;
    const auto [end, ec] = std::from_chars(sink.data(), sink.data() + sink.size(), port);
    // The whole text must be the number: "42" gives port 42, while "42x" also parses as 42 but
    // stops before the x and is refused. A value outside the 64-bit range comes back as an error
    // code, not as a wrapped port.
    if (ec != std::errc() || end != sink.data() + sink.size() || sink.empty())
        throw std::invalid_argument("invalid stream sink: not a decimal port id");
    return port;
}

} // namespace

// The lambdas keep a reference to `app`, not a copy, so the app must outlive the dispatcher's use
// of them. When an argument type changes, change the template argument and the lambda parameter
// together, or the bytes are decoded as the wrong type.
void registerCalls(Dispatcher &d, CoreApp &app)
{
    using Ctx = const CallContext &;
    d.add<>(FunctionId::initApp, [&app](Ctx) { app.initApp(); });
    d.add<>(FunctionId::getMovedAsideDatabase, [&app](Ctx) { return app.movedAsideDatabase(); });
    d.add<>(FunctionId::getAppSettings, [&app](Ctx) { return app.appSettings(); });
    d.add<AppSettings>(FunctionId::saveAppSettings,
                       [&app](Ctx, AppSettings s) { return app.saveAppSettings(s); });
    d.add<>(FunctionId::getCloudSyncState, [&app](Ctx) { return app.cloudSyncState(); });
    d.add<>(FunctionId::getKnownClients, [&app](Ctx) { return app.knownClients(); });
    d.add<>(FunctionId::getLocalClientName, [&app](Ctx) { return app.localClientName(); });
    d.add<std::string>(FunctionId::setLocalClientName,
                       [&app](Ctx, std::string name) { return app.setLocalClientName(name); });
    d.add<>(FunctionId::shutdownCloudSync, [&app](Ctx) { return app.shutdownCloudSync(); });
    d.add<CloudProvider>(FunctionId::getCloudProviderOauthConfig,
                         [&app](Ctx, CloudProvider p) { return app.oauthConfig(p); });

    // The handler owns its decoded item, so the content is moved on and a large copy is not
    // duplicated here.
    d.add<ClipboardListItem>(FunctionId::addClipItemToList,
                             [&app](Ctx, ClipboardListItem item) { return app.addClipItem(std::move(item)); });
    // The sink is parsed before startListListener is entered, so a bad one throws and leaves a
    // running listener as it was.
    d.add<std::string>(FunctionId::startClipboardListListener, [&app](Ctx c, std::string sink) {
        app.startListListener(c.sender, sinkPort(sink));
    });
    d.add<>(FunctionId::stopClipboardListListener, [&app](Ctx) { return app.stopListListener(); });
    d.add<std::string>(FunctionId::getClipItemData,
                       [&app](Ctx, std::string id) { return app.clipItemData(id); });
    d.add<Bytes>(FunctionId::setClipboardListQuery,
                 [&app](Ctx, Bytes query) { app.setListQuery(query); });
    d.add<std::uint32_t>(FunctionId::updateClipboardListVisibleRange,
                         [&app](Ctx, std::uint32_t end) { app.updateListVisibleRange(end); });
    d.add<std::string>(FunctionId::getClipItemInfo,
                       [&app](Ctx, std::string id) { return app.clipItemInfo(id); });
    d.add<std::vector<std::string>>(FunctionId::deleteClipItems, [&app](Ctx, std::vector<std::string> ids) {
        return app.deleteClipItems(ids);
    });
    d.add<std::string, bool>(FunctionId::setClipItemPinned, [&app](Ctx, std::string id, bool pinned) {
        return app.setClipItemPinned(id, pinned);
    });
    d.add<>(FunctionId::clearClipHistory, [&app](Ctx) { return app.clearHistory(); });
    // The answer is the number of entries forgotten, so the call lasts until the whole age-limit
    // pass is over. Passing 0 days turns the limit off and answers 0.
    d.add<std::uint32_t>(FunctionId::setHistoryRetention,
                         [&app](Ctx, std::uint32_t days) { return app.setHistoryRetention(days); });
    d.add<>(FunctionId::getHistoryRetention, [&app](Ctx) { return app.historyRetention(); });
    d.add<Bytes, std::uint32_t>(FunctionId::queryClipItems, [&app](Ctx, Bytes query, std::uint32_t limit) {
        return app.queryClipItems(query, limit);
    });
    // Unlike the list listener, the monitor does not ask for the initialised state, so this call
    // does not depend on initApp.
    d.add<std::string>(FunctionId::startClipboardMonitor, [&app](Ctx c, std::string sink) {
        app.startMonitor(c.sender, sinkPort(sink));
    });
    d.add<>(FunctionId::stopClipboardMonitor, [&app](Ctx) { return app.stopMonitor(); });

    d.add<CloudSyncConfig>(FunctionId::saveCloudSyncConfig,
                           [&app](Ctx, CloudSyncConfig c) { return app.saveCloudSyncConfig(c); });
    d.add<CloudSyncConfig>(FunctionId::testCloudSyncConfig,
                           [&app](Ctx, CloudSyncConfig c) { return app.testCloudSyncConfig(c); });
    d.add<>(FunctionId::clearCloudSyncConfig, [&app](Ctx) { return app.clearCloudSyncConfig(); });
    // The seconds are clamped before they are stored, so the interval in effect can differ from
    // the one sent.
    d.add<std::uint32_t>(FunctionId::saveCloudSyncInterval,
                         [&app](Ctx, std::uint32_t s) { return app.saveCloudSyncInterval(s); });

    // End-to-end encryption. The recovery key and the passphrase pass through here: the
    // dispatcher logs call names and failure texts, never arguments or answers.
    d.add<>(FunctionId::getCloudEncryptionState, [&app](Ctx) { return app.cloudEncryptionState(); });
    d.add<>(FunctionId::enableCloudEncryption, [&app](Ctx) { return app.enableCloudEncryption(); });
    d.add<std::string>(FunctionId::createCloudRecoveryKey, [&app](Ctx, std::string passphrase) {
        return app.createCloudRecoveryKey(passphrase);
    });
    d.add<std::string>(FunctionId::enterCloudRecoveryKey,
                       [&app](Ctx, std::string secret) { return app.enterCloudRecoveryKey(secret); });
    d.add<std::string>(FunctionId::startCloudDeviceApproval,
                       [&app](Ctx, std::string id) { return app.startCloudDeviceApproval(id); });
    d.add<std::string, std::string>(FunctionId::approveCloudDevice, [&app](Ctx, std::string id, std::string code) {
        return app.approveCloudDevice(id, code);
    });
    d.add<std::string>(FunctionId::confirmCloudJoin,
                       [&app](Ctx, std::string code) { return app.confirmCloudJoin(code); });
    d.add<std::string>(FunctionId::removeCloudDevice,
                       [&app](Ctx, std::string id) { return app.removeCloudDevice(id); });
    d.add<>(FunctionId::resetCloudEncryption, [&app](Ctx) { return app.resetCloudEncryption(); });

    // A fetch may take minutes: it runs on a transfer thread, which posts the answer, so
    // that the call workers stay free for the status polls.
    d.add<std::string, std::vector<std::string>>(
        FunctionId::requestRemoteFilePaste, [&app](Ctx c, std::string source, std::vector<std::string> paths) {
            // The context is only a reference that belongs to the running call, and the answer
            // comes after that call has ended. The sender's address and the port are therefore
            // copied out; the sender itself must outlive the transfer.
            const PortSender *sender = &c.sender;
            const std::int64_t port = c.replyPort;
            // The result is encoded inside the callback, on the thread that finishes the transfer.
            app.requestRemoteFilePaste(source, std::move(paths), [sender, port](RemoteFilePasteResult r) {
                sender->postSuccess(port, wire::encodeToBytes(r));
            });
            // Reached only when the fetch was handed over without an exception. If
            // requestRemoteFilePaste throws, for instance before initApp, that error leaves
            // instead and is handled as an ordinary failure. Returning normally here would let the
            // worker post an answer of its own on a port that the callback also answers.
            throw ReplyDeferred{};
        });
}

} // namespace tallybird::core
