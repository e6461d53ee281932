// A stand-in core library for the loader's failure paths: built once with a content hash that
// differs from the app's, and once without one of the exports.

#include "calls.h"
#include "tallybird_core.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<tallybird_post_fn> g_post{nullptr};
void noShutdown(void *) {}
} // namespace

extern "C" {

TALLYBIRD_CORE_API int32_t core_content_hash(void)
{
    return tallybird::calls::kContentHash + FAKE_HASH_DELTA;
}

TALLYBIRD_CORE_API void core_store_post_function(tallybird_post_fn post) { g_post = post; }

#ifndef FAKE_OMIT_INIT_HOST_API
TALLYBIRD_CORE_API intptr_t core_init_host_api(void *) { return 0; }
#endif

TALLYBIRD_CORE_API tallybird_shutdown_fn core_create_shutdown_callback(void) { return &noShutdown; }

TALLYBIRD_CORE_API void core_dispatch(int32_t, int64_t port, uint8_t *data, int32_t, int32_t)
{
    std::free(data);
    const uint8_t ok = 0;
    const tallybird_message m{&ok, 1};
    if (auto post = g_post.load())
        post(port, &m);
}

TALLYBIRD_CORE_API uint8_t *core_buffer_new(int32_t size)
{
    return static_cast<uint8_t *>(std::malloc(size_t(size)));
}

TALLYBIRD_CORE_API uint8_t *core_buffer_resize(uint8_t *data, int32_t, int32_t new_size)
{
    if (new_size == 0) {
        std::free(data);
        return nullptr;
    }
    return static_cast<uint8_t *>(std::realloc(data, size_t(new_size)));
}
}
