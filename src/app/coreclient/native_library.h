#pragma once

// The operating system's dynamic loader. The calls live in the app's own code (not in a Qt
// library) so that the executable's own search path (RPATH $ORIGIN) applies to bare names.

#include <QString>

namespace tallybird::native {

void *openLibrary(const QString &nameOrPath, QString *error);
void *resolveSymbol(void *handle, const char *name, QString *error);
// A readable stack trace of the calling thread, for load failures.
QString stackTrace();

} // namespace tallybird::native
