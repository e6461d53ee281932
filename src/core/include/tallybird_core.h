/*
 * C interface of the Tallybird core library (libtallybird.so / tallybird.dll).
 *
 * Every call travels as bytes: the host allocates an argument buffer with core_buffer_new,
 * grows it with core_buffer_resize, fills it with the encoded arguments and hands it to
 * core_dispatch together with a function id and a reply port. From that moment the buffer
 * belongs to the core, which frees it. The core answers every dispatched call exactly once by
 * calling the host's post function with the reply port and a message. The message and its
 * bytes belong to the core and are valid only during the post call: the host copies them.
 *
 * Reply bytes: one tag byte (0 success, 1 error, 2 close stream, 3 panic), then the payload.
 *
 * Nothing crosses this interface as a C++ exception.
 */
#ifndef TALLYBIRD_CORE_H
#define TALLYBIRD_CORE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TALLYBIRD_CORE_BUILDING)
#define TALLYBIRD_CORE_API __declspec(dllexport)
#else
#define TALLYBIRD_CORE_API __declspec(dllimport)
#endif
#else
#define TALLYBIRD_CORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One reply message: a byte array owned by the core for the duration of the post call. */
typedef struct tallybird_message {
    const uint8_t *data;
    int32_t length;
} tallybird_message;

/* Queues `message` for the receiver of `port`; true when that port is open and the message
 * was queued. Callable from any thread. */
typedef bool (*tallybird_post_fn)(int64_t port, const tallybird_message *message);

/* Log sink offered by the host; level 0 debug, 1 info, 2 warning, 3 error. */
typedef void (*tallybird_log_fn)(int32_t level, const char *category, const char *text);

/* The host runtime's interface table handed to core_init_host_api. */
typedef struct tallybird_host_api {
    uint32_t struct_size; /* sizeof(tallybird_host_api) as the host knows it */
    tallybird_log_fn log; /* may be NULL: the core then logs to stderr */
} tallybird_host_api;

typedef void (*tallybird_shutdown_fn)(void *unused);

TALLYBIRD_CORE_API int32_t core_content_hash(void);
TALLYBIRD_CORE_API void core_store_post_function(tallybird_post_fn post);
TALLYBIRD_CORE_API intptr_t core_init_host_api(void *host_api);
TALLYBIRD_CORE_API tallybird_shutdown_fn core_create_shutdown_callback(void);
TALLYBIRD_CORE_API void core_dispatch(int32_t function_id, int64_t reply_port, uint8_t *data,
                                      int32_t capacity, int32_t length);
/* Allocates an argument buffer of `size` bytes (NULL on failure). */
TALLYBIRD_CORE_API uint8_t *core_buffer_new(int32_t size);
/* Grows or shrinks a buffer from core_buffer_new, keeping its contents; a new size of 0 frees
 * it and answers NULL (the host's way to give back a buffer it never dispatched). */
TALLYBIRD_CORE_API uint8_t *core_buffer_resize(uint8_t *data, int32_t old_size,
                                               int32_t new_size);

#ifdef __cplusplus
}
#endif

#endif /* TALLYBIRD_CORE_H */
