/*
 * Creates the process's backends once and hands out that one set.
 */
#include "platform_backends.h"

namespace tallybird::platform {

PlatformBackends &platformBackends()
{
    static PlatformBackends backends = createPlatformBackends();
    return backends;
}

} // namespace tallybird::platform
