// Where the core keeps its data, as the app works it out for what it tells the user: the
// folder named by TALLYBIRD_DATA_DIR, else the default the core uses ($XDG_DATA_HOME/tallybird,
// %LOCALAPPDATA%\Tallybird on Windows, where the case of a path does not matter).
#pragma once

#include <QString>
#include <QtGlobal>

namespace tallybird {

// The data folder, in the platform's separators.
QString coreDataFolder();

// Whether the disk that holds the data folder has no room left for an entry of `bytes`: less
// free space than the entry and a margin for the database's own pages. False when the disk
// cannot be asked.
bool coreDataDiskIsFull(qint64 bytes);

} // namespace tallybird
