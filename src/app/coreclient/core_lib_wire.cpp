/*
 * Finds and loads the core's shared library, then forwards typed calls to its exports. open()
 * tries a file in the lookup directory first and falls back to the system's search by bare name;
 * either way the object keeps the handle and a text telling how it was opened. Each forwarding
 * method goes through fn(), which calls resolve() while its slot is null and reuses the stored
 * pointer afterwards. A missing export therefore shows up at its first use, not when the library
 * is loaded.
 */
#include "core_lib_wire.h"

#include "core_lib_errors.h"
#include "native_library.h"

#include <QDir>
#include <QFileInfo>

#ifndef TALLYBIRD_CORE_BUILD_DIR
#define TALLYBIRD_CORE_BUILD_DIR ""
#endif

namespace tallybird {

QString CoreLibWire::libraryFileName()
{
#if defined(_WIN32)
    return QStringLiteral("tallybird.dll");
#elif defined(__APPLE__)
    return QStringLiteral("libtallybird.dylib");
#else
    return QStringLiteral("libtallybird.so");
#endif
}

QString CoreLibWire::lookupDirectory()
{
    const QByteArray fromEnv = qgetenv("TALLYBIRD_CORE_DIR");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
    return QStringLiteral(TALLYBIRD_CORE_BUILD_DIR);
}

std::unique_ptr<CoreLibWire> CoreLibWire::open()
{
    const QString dir = lookupDirectory();
    const QString name = libraryFileName();
    // An empty directory must give an empty path: QDir would read it as the current directory, and
    // a library lying there would be picked up.
    const QString path = dir.isEmpty() ? QString() : QDir(dir).absoluteFilePath(name);
    // A file that exists but fails to load makes openPath() throw; the search by bare name is not
    // tried after that.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return openPath(path);

    QString error;
    void *handle = native::openLibrary(name, &error);
    if (!handle)
        throw GenericException(error);
    return std::unique_ptr<CoreLibWire>(new CoreLibWire(
        handle, QStringLiteral("by open(%1)(after trying %2 but it does not exist)")
                    .arg(name, path.isEmpty() ? QStringLiteral("<no directory>") : path)));
}

std::unique_ptr<CoreLibWire> CoreLibWire::openPath(const QString &path)
{
    QString error;
    void *handle = native::openLibrary(path, &error);
    if (!handle)
        throw GenericException(error);
    return std::unique_ptr<CoreLibWire>(
        new CoreLibWire(handle, QStringLiteral("by open(%1)").arg(path)));
}

CoreLibWire::CoreLibWire(void *handle, QString debugText)
    : m_handle(handle), m_debugText(std::move(debugText))
{
}

// The library stays loaded for the life of the process: core threads and the shutdown hook
// may still run code from it while the process ends.
CoreLibWire::~CoreLibWire() = default;

// Throws on a null symbol, so fn() stores no null pointer. The message joins the loader's text
// with the way the library was opened.
void *CoreLibWire::resolve(const char *name)
{
    QString error;
    void *sym = native::resolveSymbol(m_handle, name, &error);
    if (!sym)
        throw ArgumentError(QStringLiteral("Failed to lookup symbol '%1': %2\nThe core library was "
                                           "not loaded correctly (%3).\n%4")
                                .arg(QLatin1String(name), error, m_debugText,
                                     native::stackTrace()));
    return sym;
}

std::int32_t CoreLibWire::contentHash()
{
    return fn(m_contentHash, "core_content_hash")();
}

void CoreLibWire::storePostFunction(tallybird_post_fn post)
{
    fn(m_storePost, "core_store_post_function")(post);
}

std::intptr_t CoreLibWire::initHostApi(void *hostApi)
{
    return fn(m_initHostApi, "core_init_host_api")(hostApi);
}

tallybird_shutdown_fn CoreLibWire::createShutdownCallback()
{
    return fn(m_createShutdown, "core_create_shutdown_callback")();
}

// Capacity and length have the same type, so the compiler accepts them swapped; the order here is
// that of CoreLibWriteBuffer::HandedOver.
void CoreLibWire::dispatch(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                           std::int32_t capacity, std::int32_t length)
{
    fn(m_dispatch, "core_dispatch")(functionId, replyPort, data, capacity, length);
}

std::uint8_t *CoreLibWire::bufferNew(std::int32_t size)
{
    return fn(m_bufferNew, "core_buffer_new")(size);
}

std::uint8_t *CoreLibWire::bufferResize(std::uint8_t *data, std::int32_t oldSize,
                                        std::int32_t newSize)
{
    return fn(m_bufferResize, "core_buffer_resize")(data, oldSize, newSize);
}

} // namespace tallybird
