// The seven C exports. Each one catches everything: no C++ exception crosses into the host.

#include "tallybird_core.h"

#include "calls.h"
#include "core_runtime.h"
#include "logger.h"

#include <cstdlib>
#include <exception>

using tallybird::core::CoreRuntime;
using tallybird::core::logError;
namespace logcat = tallybird::core::logcat;

namespace {

void reportFailure(const char *where) noexcept
{
    try {
        throw;
    } catch (const std::exception &e) {
        try {
            logError(logcat::kAbi, std::string(where) + " failed: " + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

void shutdownCore(void *) noexcept
{
    try {
        CoreRuntime::instance().shutdown();
    } catch (...) {
        reportFailure("shutdown");
    }
}

} // namespace

extern "C" {

TALLYBIRD_CORE_API int32_t core_content_hash(void) { return tallybird::calls::kContentHash; }

TALLYBIRD_CORE_API void core_store_post_function(tallybird_post_fn post)
{
    try {
        CoreRuntime::instance().sender().setPostFunction(post);
    } catch (...) {
        reportFailure("core_store_post_function");
    }
}

TALLYBIRD_CORE_API intptr_t core_init_host_api(void *hostApi)
{
    try {
        auto &logger = tallybird::core::Logger::instance();
        const auto *api = static_cast<const tallybird_host_api *>(hostApi);
        // A host built against an older, shorter table offers only the fields it knows.
        const bool hasLog = api && api->struct_size >= offsetof(tallybird_host_api, log) + sizeof(api->log);
        logger.setSink(hasLog ? api->log : nullptr);
        (void)CoreRuntime::instance();
    } catch (...) {
        reportFailure("core_init_host_api");
    }
    return 0;
}

TALLYBIRD_CORE_API tallybird_shutdown_fn core_create_shutdown_callback(void) { return &shutdownCore; }

TALLYBIRD_CORE_API void core_dispatch(int32_t function_id, int64_t reply_port, uint8_t *data,
                                      int32_t capacity, int32_t length)
{
    try {
        CoreRuntime::instance().dispatch(function_id, reply_port, data, capacity, length);
    } catch (...) {
        // Only allocation failures get here; the buffer has already been taken over.
        reportFailure("core_dispatch");
    }
}

TALLYBIRD_CORE_API uint8_t *core_buffer_new(int32_t size)
{
    if (size < 0)
        return nullptr;
    return static_cast<uint8_t *>(std::malloc(size > 0 ? std::size_t(size) : 1));
}

TALLYBIRD_CORE_API uint8_t *core_buffer_resize(uint8_t *data, int32_t old_size, int32_t new_size)
{
    (void)old_size; // realloc knows the old block size
    if (new_size < 0)
        return nullptr;
    if (new_size == 0) {
        // The host gives back a buffer it never dispatched.
        std::free(data);
        return nullptr;
    }
    return static_cast<uint8_t *>(std::realloc(data, std::size_t(new_size)));
}

} // extern "C"
