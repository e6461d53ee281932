// The about page: build rows with their placeholders, and the settings in force as the
// services report them.

#include "about_widget.h"
#include "info_row.h"
#include "page_fixture.h"
#include "test_env.h"
#include "theme_label.h"

#include <QApplication>
#include <QCoroSignal>
#include <QTest>

using namespace tallybird;
using tallybird::test::PageFixture;

namespace {

AboutWidget::PackageInfoSource fixedInfo(QString version, QString build)
{
    return [version, build]() -> QCoro::Task<PackageInfo> {
        co_return PackageInfo{"Tallybird", "app.tallybird.Tallybird", version, build};
    };
}

} // namespace

class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

class TestAboutWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageFixture> f;

private slots:
    void initTestCase() { tallybird::test::isolateEnvironment(); }
    void init() { f = std::make_unique<PageFixture>(); }
    void cleanup() { f.reset(); }

    void versionReadsNumberAndBuild_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with build") << "45" << "1.2.3 (45)";
        QTest::newRow("empty build") << "" << "1.2.3 ()";
    }
    void versionReadsNumberAndBuild()
    {
        QFETCH(QString, build);
        QFETCH(QString, shown);
        const auto page = f->aboutPage(fixedInfo("1.2.3", build));
        QTRY_COMPARE(page->valueOf("Version"), shown);
        QCOMPARE(page->valueOf("Application"), QStringLiteral("Tallybird"));
        QCOMPARE(page->valueOf("Package"), QStringLiteral("app.tallybird.Tallybird"));
        QCOMPARE(page->valueOf("Platform"), QStringLiteral("linux"));
        QCOMPARE(page->valueOf("Executable"), QCoreApplication::applicationFilePath());
    }

    void thisBuildsPackageInformation()
    {
        const auto page = f->aboutPage();
        QTRY_COMPARE(page->valueOf("Version"), PackageInfo::current().version + " (" + PackageInfo::current().buildNumber + ")");
        QCOMPARE(page->valueOf("Package"), QStringLiteral("app.tallybird.Tallybird"));
    }

    // Until the information arrives, and for good when it fails.
    void placeholders()
    {
        Gate gate;
        bool fail = false;
        const auto page = f->aboutPage([&]() -> QCoro::Task<PackageInfo> {
            co_await qCoro(&gate, &Gate::opened);
            if (fail)
                throw std::runtime_error("no version resource");
            co_return PackageInfo{"Tallybird", "id", "1", "2"};
        });
        QCOMPARE(page->valueOf("Application"), QStringLiteral("Tallybird"));
        QCOMPARE(page->valueOf("Version"), QStringLiteral("Loading..."));
        QCOMPARE(page->valueOf("Package"), QStringLiteral("Loading..."));
        QCOMPARE(page->valueOf("Platform"), QStringLiteral("linux"));
        QVERIFY(!page->valueOf("Executable").isEmpty());

        fail = true;
        emit gate.opened();
        QTest::qWait(50);
        QCOMPARE(page->valueOf("Version"), QStringLiteral("Loading..."));
        QCOMPARE(page->valueOf("Package"), QStringLiteral("Loading..."));
    }

    void configurationRows()
    {
        const auto page = f->aboutPage(fixedInfo("1.2.3", "45"));
        page->resize(900, 760);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QCOMPARE(page->valueOf("History capacity"), QStringLiteral("1500 items"));
        QCOMPARE(page->valueOf("Cloud sync interval"), QStringLiteral("10 seconds"));
        QCOMPARE(page->valueOf("Window hotkey"), QStringLiteral("Not configured"));
        QCOMPARE(page->valueOf("Next page"), QStringLiteral("Ctrl + F"));
        QCOMPARE(page->valueOf("Previous page"), QStringLiteral("Ctrl + B"));
        QCOMPARE(page->valueOf("Search"), QStringLiteral("/"));

        // Row order and card texts.
        QStringList labels;
        for (auto *row : page->findChildren<InfoRow *>())
            labels << row->labelLabel()->text();
        QCOMPARE(labels, (QStringList{"Application", "Version", "Package", "Platform", "Executable", "History capacity",
                                      "Cloud sync interval", "Window hotkey", "Next page", "Previous page", "Search"}));
        QStringList titles;
        for (auto *label : page->findChildren<ThemeLabel *>())
            if (label->text().contains("Information") || label->text().contains("Configuration") ||
                label->text().contains("information.") || label->text().contains("session."))
                titles << label->text();
        QCOMPARE(titles, (QStringList{"Build Information", "Package and runtime information.", "Current Configuration",
                                      "Settings currently active in this desktop session."}));
        PageFixture::screenshot(*page, QStringLiteral("about-unconfigured"));

        // Changes reach the page through the watched services.
        f->hotKeys->registerHotKey(HotKeyItem{false, true, true, false, 0x00070019}, {});
        f->core.stored.maxHistoryItems = 3000;
        f->settingsTick();
        QTRY_COMPARE(page->valueOf("History capacity"), QStringLiteral("3000 items"));
        QCOMPARE(page->valueOf("Window hotkey"), QStringLiteral("Ctrl + Shift + V"));

        f->cloudCore.stateFailure = nullptr;
        f->cloudCore.state.syncIntervalSeconds = 45;
        QCoro::waitFor(f->cloud->refreshState());
        QTRY_COMPARE(page->valueOf("Cloud sync interval"), QStringLiteral("45 seconds"));
        PageFixture::screenshot(*page, QStringLiteral("about"));
    }
};

QTEST_MAIN(TestAboutWidget)
#include "tst_about_widget.moc"
