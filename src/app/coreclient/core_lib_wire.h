#pragma once

// Binding to the loaded core library: the library handle, its seven exports (resolved by name
// on first use) and a debug text saying how the library was opened.

#include "tallybird_core.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tallybird {

class CoreLibWire
{
public:
    // The library's file name on this platform.
    static QString libraryFileName();
    // Where the library is looked for first: TALLYBIRD_CORE_DIR when set, else the build
    // tree's core folder.
    static QString lookupDirectory();

    // Opens the library: from the lookup directory when the file exists there, else by its
    // bare name through the system's search (the executable's own folder first via RPATH).
    // Throws GenericException with the loader's error when it cannot be opened.
    static std::unique_ptr<CoreLibWire> open();
    // Opens a library from an explicit path (tests).
    static std::unique_ptr<CoreLibWire> openPath(const QString &path);

    ~CoreLibWire();
    CoreLibWire(const CoreLibWire &) = delete;
    CoreLibWire &operator=(const CoreLibWire &) = delete;

    const QString &debugText() const { return m_debugText; }

    // Each throws ArgumentError when the export cannot be resolved.
    std::int32_t contentHash();
    void storePostFunction(tallybird_post_fn post);
    std::intptr_t initHostApi(void *hostApi);
    tallybird_shutdown_fn createShutdownCallback();
    void dispatch(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                  std::int32_t capacity, std::int32_t length);
    std::uint8_t *bufferNew(std::int32_t size);
    std::uint8_t *bufferResize(std::uint8_t *data, std::int32_t oldSize, std::int32_t newSize);

private:
    CoreLibWire(void *handle, QString debugText);
    void *resolve(const char *name);

    template <class Fn> Fn fn(Fn &slot, const char *name)
    {
        if (!slot)
            slot = reinterpret_cast<Fn>(resolve(name));
        return slot;
    }

    void *m_handle;
    QString m_debugText;
    decltype(&core_content_hash) m_contentHash = nullptr;
    decltype(&core_store_post_function) m_storePost = nullptr;
    decltype(&core_init_host_api) m_initHostApi = nullptr;
    decltype(&core_create_shutdown_callback) m_createShutdown = nullptr;
    decltype(&core_dispatch) m_dispatch = nullptr;
    decltype(&core_buffer_new) m_bufferNew = nullptr;
    decltype(&core_buffer_resize) m_bufferResize = nullptr;
};

} // namespace tallybird
