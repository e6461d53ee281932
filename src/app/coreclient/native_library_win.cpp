/*
 * Wraps the Windows loader calls and turns the last error into text when one fails; stack traces
 * are always empty here.
 */
#include "native_library.h"

#include <QDir>

#include <windows.h>

namespace tallybird::native {

static QString lastErrorText()
{
    wchar_t *buf = nullptr;
    // Read before FormatMessageW, which may set a new error code.
    const DWORD code = GetLastError();
    // With ALLOCATE_BUFFER the call writes the address of its own buffer into buf, hence the cast
    // and the LocalFree() below.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    // System messages end in a line break, hence trimmed().
    QString text = buf ? QString::fromWCharArray(buf).trimmed() : QString::number(code);
    LocalFree(buf);
    return text;
}

void *openLibrary(const QString &nameOrPath, QString *error)
{
    HMODULE h = LoadLibraryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(nameOrPath).utf16()));
    if (!h && error)
        *error = lastErrorText();
    return reinterpret_cast<void *>(h);
}

void *resolveSymbol(void *handle, const char *name, QString *error)
{
    FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
    if (!p && error)
        *error = lastErrorText();
    return reinterpret_cast<void *>(p);
}

QString stackTrace() { return QString(); }

} // namespace tallybird::native
