# Toolchain for the Windows cross-build on Debian: MinGW-w64 for x86_64 with posix threads, the
# libraries that scripts/windows-deps built into a prefix, Debian's host Qt tools, and Wine to
# run what the build makes (so ctest runs the test programs in Wine).
#   TALLYBIRD_WIN_PREFIX  the libraries' prefix (a -D option or the environment variable)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tallybird_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tallybird_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tallybird_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tallybird_mingw}-windres)

if(NOT TALLYBIRD_WIN_PREFIX AND DEFINED ENV{TALLYBIRD_WIN_PREFIX})
    set(TALLYBIRD_WIN_PREFIX "$ENV{TALLYBIRD_WIN_PREFIX}")
endif()
if(NOT TALLYBIRD_WIN_PREFIX)
    message(FATAL_ERROR "mingw-w64-x86_64.cmake: set TALLYBIRD_WIN_PREFIX to the libraries' prefix "
                        "(scripts/windows-deps prints it)")
endif()
# try_compile projects read the toolchain again: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALLYBIRD_WIN_PREFIX)

# Headers, libraries and packages come from the MinGW sysroot and the prefix only; programs
# (moc, rcc, uic, perl, ...) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${tallybird_mingw} ${TALLYBIRD_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TALLYBIRD_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Debian's host Qt provides the build tools of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# The host rcc compresses with zstd, which the Windows Qt cannot read.
set(CMAKE_AUTORCC_OPTIONS --no-zstd)

find_program(TALLYBIRD_WINE NAMES wine wine64)
if(TALLYBIRD_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLYBIRD_WINE})
endif()
