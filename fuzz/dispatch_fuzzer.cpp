// Feeds arbitrary (function id, argument bytes) to the dispatcher, exactly as a worker thread
// runs a dispatched call, against a throwaway data folder. The first input byte is the
// function id (as a signed byte, so unknown and negative ids come up too); the rest is the
// argument buffer.
//
// Checked on every input: the reply is tag 0 or tag 3; a panic carries exactly one
// well-formed string; a success payload decodes exactly as the call's result type (nothing
// for empty results and for stream calls, whose items go to their port).

#include "call_table.h"
#include "calls.h"
#include "core_app.h"
#include "dispatcher.h"
#include "logger.h"
#include "port_sender.h"
#include "records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace tallybird;
using namespace tallybird::core;

namespace {

struct Harness
{
    Harness()
    {
        Logger::instance().setMinimumLevel(Logger::Level::Error);
        char pattern[] = "/tmp/tallybird-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        dir = pattern;
        setenv("TALLYBIRD_DATA_DIR", pattern, 1);
        // The clipboard monitor must not reach a real display: without one its stream ends
        // at once with an error.
        unsetenv("DISPLAY");
        registerCalls(dispatcher, app);
        app.initApp();
    }
    ~Harness()
    {
        app.close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    PortSender sender; // no post function: nothing leaves the process
    CoreApp app{Database::Options{/*durable=*/false}};
    Dispatcher dispatcher;
};

template <class T> void expectDecodes(const wire::Bytes &reply)
{
    const wire::Bytes payload(reply.begin() + 1, reply.end());
    (void)wire::decodeAll<T>(payload); // throws (and the fuzzer reports it) when malformed
}

void checkSuccess(std::int32_t id, const wire::Bytes &reply)
{
    using calls::FunctionId;
    switch (FunctionId(id)) {
    case FunctionId::getAppSettings:
    case FunctionId::saveAppSettings: return expectDecodes<AppSettings>(reply);
    case FunctionId::getCloudSyncState:
    case FunctionId::clearCloudSyncConfig:
    case FunctionId::saveCloudSyncInterval: return expectDecodes<CloudSyncState>(reply);
    case FunctionId::getKnownClients: return expectDecodes<std::vector<ClientEntry>>(reply);
    case FunctionId::getLocalClientName:
    case FunctionId::getMovedAsideDatabase:
    case FunctionId::shutdownCloudSync: return expectDecodes<std::string>(reply);
    case FunctionId::setLocalClientName: return expectDecodes<bool>(reply);
    case FunctionId::getCloudProviderOauthConfig:
        return expectDecodes<CloudProviderOAuthConfig>(reply);
    case FunctionId::getClipItemData: {
        wire::Reader r(reply.data() + 1, reply.size() - 1);
        (void)r.readBytes(); // throws (and the fuzzer reports it) when malformed
        r.expectEnd();
        return;
    }
    case FunctionId::getCloudEncryptionState: return expectDecodes<CloudEncryptionState>(reply);
    case FunctionId::enableCloudEncryption:
    case FunctionId::createCloudRecoveryKey:
    case FunctionId::enterCloudRecoveryKey:
    case FunctionId::startCloudDeviceApproval:
    case FunctionId::approveCloudDevice:
    case FunctionId::confirmCloudJoin:
    case FunctionId::removeCloudDevice:
    case FunctionId::resetCloudEncryption: return expectDecodes<EncryptionActionResult>(reply);
    case FunctionId::getClipItemInfo: return expectDecodes<ClipItemInfo>(reply);
    case FunctionId::queryClipItems: return expectDecodes<std::vector<ClipItemInfo>>(reply);
    case FunctionId::deleteClipItems:
    case FunctionId::clearClipHistory:
    case FunctionId::setHistoryRetention:
    case FunctionId::getHistoryRetention: return expectDecodes<std::uint32_t>(reply);
    case FunctionId::setClipItemPinned:
    case FunctionId::addClipItemToList:
    case FunctionId::stopClipboardListListener:
    case FunctionId::stopClipboardMonitor: return expectDecodes<bool>(reply);
    case FunctionId::initApp:
    case FunctionId::setClipboardListQuery:
    case FunctionId::updateClipboardListVisibleRange:
    case FunctionId::startClipboardListListener: // stream calls answer later on their port
    case FunctionId::startClipboardMonitor:
        if (reply.size() != 1)
            std::abort();
        return;
    default:
        std::fprintf(stderr, "unexpected success for function id %d\n", int(id));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Harness harness;
    if (size == 0)
        return 0;
    const std::int32_t id = static_cast<std::int8_t>(data[0]);
    // A cloud configuration would send requests to whatever endpoint the input names, and a
    // remote file paste reaches out to another device and answers later from a thread of its
    // own: only their argument decoding is fuzzed.
    if (id == std::int32_t(calls::FunctionId::saveCloudSyncConfig) ||
        id == std::int32_t(calls::FunctionId::testCloudSyncConfig) ||
        id == std::int32_t(calls::FunctionId::requestRemoteFilePaste)) {
        (void)harness.dispatcher.checkArguments(id, data + 1, size - 1);
        return 0;
    }
    const CallContext context{1, harness.sender};
    const wire::Bytes reply = harness.dispatcher.handle(id, data + 1, size - 1, context);
    if (reply.empty())
        std::abort();
    switch (wire::ReplyTag(reply[0])) {
    case wire::ReplyTag::Success:
        checkSuccess(id, reply);
        break;
    case wire::ReplyTag::Panic:
        expectDecodes<std::string>(reply);
        break;
    default:
        std::fprintf(stderr, "unexpected reply tag %d\n", int(reply[0]));
        std::abort();
    }
    // Streams started by an input end before the next one, so no monitor thread or list
    // stream outlives the input that started it.
    if (id == std::int32_t(calls::FunctionId::startClipboardMonitor))
        harness.app.stopMonitor();
    if (id == std::int32_t(calls::FunctionId::startClipboardListListener))
        harness.app.stopListListener();
    // The decode-only path must agree with the full one on what is malformed.
    const wire::Bytes check = harness.dispatcher.checkArguments(id, data + 1, size - 1);
    if (!check.empty() && check != reply)
        std::abort();
    return 0;
}
