/*
 * Loads libraries and looks up symbols through dlfcn, passing dlerror() text back as a QString.
 */
#include "native_library.h"

#include <QFile>

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <execinfo.h>
#include <cstdlib>
#endif

namespace tallybird::native {

void *openLibrary(const QString &nameOrPath, QString *error)
{
    // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL does not
    // offer the symbols to libraries loaded afterwards.
    void *handle = dlopen(QFile::encodeName(nameOrPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error)
        *error = QString::fromLocal8Bit(dlerror());
    return handle;
}

void *resolveSymbol(void *handle, const char *name, QString *error)
{
    // Clears any older error, so a null symbol without an error of its own is not reported with
    // stale text.
    dlerror();
    void *sym = dlsym(handle, name);
    if (!sym && error) {
        const char *e = dlerror();
        *error = e ? QString::fromLocal8Bit(e) : QStringLiteral("symbol is null");
    }
    return sym;
}

QString stackTrace()
{
#if defined(__GLIBC__)
    void *frames[48];
    const int n = backtrace(frames, 48);
    char **symbols = backtrace_symbols(frames, n);
    QString out;
    for (int i = 0; symbols && i < n; ++i)
        out += QStringLiteral("#%1 %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
    // One block holds the array and its strings, so a single free() is enough.
    std::free(symbols);
    return out;
#else
    return QString();
#endif
}

} // namespace tallybird::native
