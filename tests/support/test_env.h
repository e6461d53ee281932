#pragma once

// Points every per-user location at a private temporary folder so that tests never touch the
// user's history, settings or autostart entries. Call first thing in a test main (or
// initTestCase); the folder lives until the process ends.

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tallybird::test {

inline QString isolateEnvironment()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tallybird-test-XXXXXX"));
    const QString root = dir.path();
    for (const char *sub : {"home", "config", "data", "cache", "app-data"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("TALLYBIRD_DATA_DIR", (root + "/app-data").toUtf8());
    return root;
}

} // namespace tallybird::test
