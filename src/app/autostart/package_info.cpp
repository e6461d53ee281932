/*
 * Reports the identity of the running build. On Windows it loads the version resource of the
 * executable and looks up each string by name; elsewhere, or when that resource cannot be read or
 * lacks an application name or version, it returns the constants compiled into the program.
 */
#include "package_info.h"

#include "package_info_values.h"

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>

#include <vector>
#include <windows.h>
#endif

namespace tallybird {

namespace {

PackageInfo builtIn()
{
    // Aggregate initialisation of four strings: the order here must match the field order of
    // PackageInfo.
    return {QStringLiteral(TALLYBIRD_APP_NAME), QStringLiteral(TALLYBIRD_PACKAGE_ID),
            QStringLiteral(TALLYBIRD_VERSION), QStringLiteral(TALLYBIRD_BUILD_NUMBER)};
}

#ifdef Q_OS_WIN
// One string of the version resource's first translation, empty when absent.
QString versionString(const std::vector<char> &block, const wchar_t *name)
{
    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translations), &size) || size < sizeof(Translation))
        return {};
    wchar_t path[128];
    // The string table is named by language and code page in hex: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\ProductName.
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
             translations[0].codePage, name);
    wchar_t *value = nullptr;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void **>(&value), &size) || size == 0)
        return {};
    // For a string the size counts characters including the final null, so "1.2.3" reports 6 and 5
    // are kept.
    return QString::fromWCharArray(value, int(size) - 1);
}
#endif

} // namespace

PackageInfo PackageInfo::current()
{
#ifdef Q_OS_WIN
    const std::wstring exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size > 0) {
        std::vector<char> block(size);
        if (GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) {
            PackageInfo info;
            info.appName = versionString(block, L"ProductName");
            info.packageName = versionString(block, L"InternalName");
            info.version = versionString(block, L"ProductVersion");
            info.buildNumber = versionString(block, L"BuildNumber");
            // A missing package name or build number is accepted; otherwise all four values fall
            // back together, so the two sources never mix.
            if (!info.appName.isEmpty() && !info.version.isEmpty())
                return info;
        }
    }
#endif
    return builtIn();
}

} // namespace tallybird
