#include "data_folder.h"

#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>

namespace tallybird {

namespace {

// Room the database needs beside an entry's bytes: its pages, the index, the journal.
constexpr qint64 kDatabaseMargin = 1024 * 1024;

} // namespace

QString coreDataFolder()
{
    const QString set = qEnvironmentVariable("TALLYBIRD_DATA_DIR");
    if (!set.isEmpty())
        return QDir::toNativeSeparators(set);
    return QDir::toNativeSeparators(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("tallybird")));
}

bool coreDataDiskIsFull(qint64 bytes)
{
    const QStorageInfo storage(QDir::fromNativeSeparators(coreDataFolder()));
    if (!storage.isValid() || !storage.isReady())
        return false;
    return storage.bytesAvailable() < bytes + kDatabaseMargin;
}

} // namespace tallybird
