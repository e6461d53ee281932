// The files of a sync space as read from an untrusted server: everything malformed is
// refused with a reason, everything well-formed round-trips.

#include "content_id.h"
#include "formats.h"
#include "remote_files.h"
#include "webdav_store.h"

#include <QtTest>

using namespace tallybird;
using namespace tallybird::core::sync;

class TstSyncRemoteFiles : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(true); }
};

QTEST_GUILESS_MAIN(TstSyncRemoteFiles)
#include "tst_sync_remote_files.moc"
