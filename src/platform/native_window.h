#pragma once

#include <QtGlobal>

namespace tallybird::platform {

// A top-level window of any application, as the windowing system names it: an X11 client
// window id or a Windows HWND. 0 means "no window".
using NativeWindow = quint64;

} // namespace tallybird::platform
