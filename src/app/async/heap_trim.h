#pragma once

// Gives freed heap pages back to the system after megabytes were let go (a picture's bytes, a
// full-size decode). glibc keeps freed blocks of that size in its heaps (the main one and one
// per worker thread) once its threshold for mapping them has grown past them; trimming walks
// those heaps for milliseconds, so it runs on the thread pool, one trim at a time: a request
// while one runs makes it go round once more. Elsewhere than glibc it does nothing.

#include <QThreadPool>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tallybird {

inline void trimHeapLater()
{
#if defined(__GLIBC__)
    // Requests since the running trim started; 0 when none runs.
    static std::atomic<int> requests{0};
    if (requests.fetch_add(1) != 0)
        return;
    QThreadPool::globalInstance()->start([] {
        int seen = requests.load();
        for (;;) {
            malloc_trim(0);
            if (requests.compare_exchange_strong(seen, 0))
                break; // nothing was freed meanwhile
        }
    });
#endif
}

} // namespace tallybird
