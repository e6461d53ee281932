// The about page: build rows with their placeholders, and the settings in force as the
// services report them.

#include "about_widget.h"
#include "info_row.h"
#include "logical_key.h"
#include "page_fixture.h"
#include "test_env.h"
#include "theme_label.h"

#include <QApplication>
#include <QCoroSignal>
#include <QTest>

using namespace tallybird;
using tallybird::test::PageFixture;

namespace {

// Gives a source that answers at once with a chosen version and build. Both strings are captured
// by value because the source is used after this function has returned.
AboutWidget::PackageInfoSource fixedInfo(QString version, QString build)
{
    return [version, build]() -> QCoro::Task<PackageInfo> {
        co_return PackageInfo{"Tallybird", "app.tallybird.Tallybird", version, build};
    };
}

} // namespace

// Lets a test decide when a suspended coroutine goes on. It stands at file level because a class
// with Q_OBJECT cannot be local to a function.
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
        QCOMPARE(page->valueOf("Delete entry"), QStringLiteral("DEL"));
        QCOMPARE(page->valueOf("Pin or unpin"), QStringLiteral("Ctrl + P"));
        QCOMPARE(page->valueOf("Preview"), QStringLiteral("SPACE"));

        // Row order and card texts.
        QStringList labels;
        for (auto *row : page->findChildren<InfoRow *>())
            labels << row->labelLabel()->text();
        QCOMPARE(labels, (QStringList{"Application", "Version", "Package", "Platform", "Executable", "History capacity",
                                      "Cloud sync interval", "Window hotkey", "Next page", "Previous page", "Search",
                                      "Delete entry", "Pin or unpin", "Preview", "0–9, a–z", "Enter", "Down, Tab",
                                      "Up, Shift + Tab", "Page Down", "Page Up", "Home, End", "Menu key", "Escape"}));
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

    // Each of the six bindings shows its current label as soon as it changes; the fixed page
    // keys name the bindings they act like.
    void bindingsFollowChanges()
    {
        const auto page = f->aboutPage(fixedInfo("1.2.3", "45"));
        QCOMPARE(page->valueOf("Page Down"), QStringLiteral("Next page, as Ctrl + F does"));
        QCOMPARE(page->valueOf("Page Up"), QStringLiteral("Previous page, as Ctrl + B does"));
        auto key = [](bool ctrl, bool shift, Qt::Key k) {
            return ShortcutBinding(false, ctrl, shift, false, LogicalKey::fromQtKey(k).id());
        };
        const struct
        {
            ClipboardShortcutAction action;
            ShortcutBinding binding;
            const char *row;
            const char *shown;
        } changes[] = {
            {ClipboardShortcutAction::nextPage, key(false, false, Qt::Key_F8), "Next page", "F8"},
            {ClipboardShortcutAction::previousPage, key(true, true, Qt::Key_B), "Previous page", "Ctrl + Shift + B"},
            {ClipboardShortcutAction::search, key(true, false, Qt::Key_K), "Search", "Ctrl + K"},
            {ClipboardShortcutAction::deleteEntry, key(true, false, Qt::Key_D), "Delete entry", "Ctrl + D"},
            {ClipboardShortcutAction::togglePin, key(false, true, Qt::Key_P), "Pin or unpin", "Shift + P"},
            {ClipboardShortcutAction::preview, key(false, false, Qt::Key_F3), "Preview", "F3"},
        };
        for (const auto &c : changes) {
            QCoro::waitFor(f->shortcuts->updateBinding(c.action, c.binding));
            QCOMPARE(page->valueOf(c.row), QString::fromLatin1(c.shown));
        }
        QCOMPARE(page->valueOf("Page Down"), QStringLiteral("Next page, as F8 does"));
        QCOMPARE(page->valueOf("Page Up"), QStringLiteral("Previous page, as Ctrl + Shift + B does"));
        QCoro::waitFor(f->shortcuts->resetBinding(ClipboardShortcutAction::preview));
        QCOMPARE(page->valueOf("Preview"), QStringLiteral("SPACE"));
        // The other rows stay as they were.
        QCOMPARE(page->valueOf("Delete entry"), QStringLiteral("Ctrl + D"));

        page->resize(900, 1500);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        PageFixture::screenshot(*page, QStringLiteral("about-changed-keys"));
    }
};

QTEST_MAIN(TestAboutWidget)
#include "tst_about_widget.moc"
