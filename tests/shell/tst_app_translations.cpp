// The app's translator: the file of the system language (or of its base language) is found and
// its texts replace the English sources, also in texts made outside any widget; a language
// without a file leaves the English texts.

#include "app_translations.h"
#include "cloud_texts.h"

#include <QCoreApplication>
#include <QTest>

using namespace tallybird;

class AppTranslationsTest : public QObject
{
    Q_OBJECT

private slots:
    void englishStaysWithoutAFileThenTheLanguageFileApplies()
    {
        auto &app = *QCoreApplication::instance();
        QVERIFY(!installAppTranslator(app, QLocale(QLocale::French, QLocale::France),
                                      QStringLiteral(TEST_TRANSLATIONS_DIR)));
        QCOMPARE(formatLastSync(0), QStringLiteral("Never"));

        // No file for de_AT itself: the German one serves.
        QVERIFY(installAppTranslator(app, QLocale(QLocale::German, QLocale::Austria),
                                     QStringLiteral(TEST_TRANSLATIONS_DIR)));
        QCOMPARE(formatLastSync(0), QStringLiteral("Nie"));
        QCOMPARE(clientStatusLabel(ClientStatus::disconnected), QStringLiteral("Getrennt"));
        QCOMPARE(QCoreApplication::translate("tallybird::CloudSyncManager", "WebDAV endpoint is required."),
                 QStringLiteral("Ein WebDAV-Endpunkt ist erforderlich."));
        // Texts the file does not translate keep their English source.
        QCOMPARE(clientStatusLabel(ClientStatus::lan), QStringLiteral("LAN"));
    }
};

QTEST_GUILESS_MAIN(AppTranslationsTest)
#include "tst_app_translations.moc"
