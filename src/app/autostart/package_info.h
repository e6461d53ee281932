#pragma once

// What this build is: application name, package id, version and build number. The values
// are stamped in by the build (project version, TALLYBIRD_BUILD_NUMBER); on Windows they are
// read back from the executable's version resource, which carries the same values.

#include <QString>

namespace tallybird {

struct PackageInfo
{
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    // The running build's values.
    static PackageInfo current();

    bool operator==(const PackageInfo &) const = default;
};

} // namespace tallybird
