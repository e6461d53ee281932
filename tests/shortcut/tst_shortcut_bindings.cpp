// ShortcutBinding and ClipboardShortcutManager: the stored form, fallbacks, labels, updates.

#include "clipboard_shortcut_manager.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"
#include "shortcut_binding.h"
#include "test_env.h"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tallybird;
using Action = ClipboardShortcutAction;

namespace {

using Entries = QMap<QString, QVariant>;

// A fresh ini store with these entries, written to disk and read back, as the app would.
std::shared_ptr<QSettings> storeWith(const QString &dir, const Entries &entries)
{
    // Gives each call its own file, prefs-1.ini, then prefs-2.ini and so on, so data rows sharing
    // one directory never see each other's entries.
    static int n = 0;
    const QString path = dir + QStringLiteral("/prefs-%1.ini").arg(++n);
    {
        // The inner scope matters: QSettings writes pending changes when it is destroyed, so the
        // file is complete before the second object opens it.
        QSettings writer(path, QSettings::IniFormat);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            writer.setValue(it.key(), it.value());
    }
    return std::make_shared<QSettings>(path, QSettings::IniFormat);
}

void runTask(QCoro::Task<void> task)
{
    // Spins the event loop until the coroutine finishes or two seconds pass. A failed QVERIFY
    // marks the test as failed but returns only from this helper, so the caller goes on to its
    // next line.
    QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 2000));
}

} // namespace

// Checks shortcut bindings first as plain values (labels, validity, equality, hash), then through
// the manager that loads, changes and resets them in a QSettings store, and last as recorded from
// key events. The manager tests each build a fresh ini file with storeWith and drive the manager's
// coroutines to completion with runTask. Results are checked in memory, through the change signal
// and in the stored keys.
class TestShortcutBindings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void defaultsAndTheirLabels()
    {
        // The constructor takes alt, control, shift, meta and then the key id. Printable keys use
        // their lower-case character code: 102 is f, 98 is b and 47 is the slash.
        QCOMPARE(ShortcutBinding::defaultNextPage, ShortcutBinding(false, true, false, false, 102));
        QCOMPARE(ShortcutBinding::defaultPreviousPage, ShortcutBinding(false, true, false, false, 98));
        QCOMPARE(ShortcutBinding::defaultSearch, ShortcutBinding(false, false, false, false, 47));
        QCOMPARE(ShortcutBinding::defaultNextPage.formatLabel(), QStringLiteral("Ctrl + F"));
        QCOMPARE(ShortcutBinding::defaultPreviousPage.formatLabel(), QStringLiteral("Ctrl + B"));
        QCOMPARE(ShortcutBinding::defaultSearch.formatLabel(), QStringLiteral("/"));
        QCOMPARE(toString(Action::previousPage), QStringLiteral("ClipboardShortcutAction.previousPage"));
    }

    void labels_data()
    {
        QTest::addColumn<ShortcutBinding>("binding");
        QTest::addColumn<QString>("label");
        // The label order differs from the constructor order: alt is the first argument, yet Ctrl
        // is printed first.
        QTest::newRow("all modifiers, Ctrl first")
            << ShortcutBinding(true, true, true, true, 'k') << QStringLiteral("Ctrl + Alt + Shift + Meta + K");
        QTest::newRow("shift + digit") << ShortcutBinding(false, false, true, false, '1') << QStringLiteral("Shift + 1");
        // 0x0444 is the small Cyrillic ф, so upper-casing has to work beyond ASCII.
        QTest::newRow("non-latin letter upper-cased")
            << ShortcutBinding(false, true, false, false, 0x0444) << QStringLiteral("Ctrl + Ф");
        QTest::newRow("escape") << ShortcutBinding(false, true, false, false, keys::escape) << QStringLiteral("Ctrl + ESC");
        // Keys without a character are numbered from otherKeyBase by their offset in Qt's special
        // key range. Qt::Key_F5 is 0x01000034, so the id here is otherKeyBase + 0x34.
        QTest::newRow("F5")
            << ShortcutBinding(false, false, false, false, keys::otherKeyBase + (Qt::Key_F5 - 0x01000000))
            << QStringLiteral("F5");
        // A space would be invisible in a label, so it is spelled out.
        QTest::newRow("space") << ShortcutBinding(false, true, false, false, ' ') << QStringLiteral("Ctrl + SPACE");
        // 0x07 is a control character with nothing to print, so the label falls back to the word
        // Key and keeps its modifiers.
        QTest::newRow("no label: control character")
            << ShortcutBinding(false, true, true, false, 0x07) << QStringLiteral("Ctrl + Shift + Key");
        QTest::newRow("no label: unknown id")
            << ShortcutBinding(true, false, false, false, 0x300000000) << QStringLiteral("Alt + Key");
    }
    void labels()
    {
        QFETCH(ShortcutBinding, binding);
        QFETCH(QString, label);
        QCOMPARE(binding.formatLabel(), label);
    }

    void validity_data()
    {
        QTest::addColumn<qint64>("keyId");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letter") << qint64('x') << true;
        QTest::newRow("escape") << keys::escape << true;
        QTest::newRow("zero") << qint64(0) << false;
        // Generic, left and right ids are all listed, because a binding whose main key is itself a
        // modifier must be rejected whichever variant was stored.
        const qint64 modifiers[] = {keys::controlGeneric, keys::controlLeft, keys::controlRight,
                                    keys::shiftGeneric,   keys::shiftLeft,   keys::shiftRight,
                                    keys::altGeneric,     keys::altLeft,     keys::altRight,
                                    keys::metaGeneric,    keys::metaLeft,    keys::metaRight};
        for (qint64 id : modifiers)
            QTest::addRow("modifier 0x%llx", static_cast<unsigned long long>(id)) << id << false;
    }
    void validity()
    {
        QFETCH(qint64, keyId);
        QFETCH(bool, valid);
        // Control is set in every row, so the key id alone decides the outcome.
        QCOMPARE(ShortcutBinding(false, true, false, false, keyId).isValid(), valid);
    }

    void equalityAndHashCoverEveryField()
    {
        const ShortcutBinding base(false, true, false, false, 'f');
        // Each variant differs from base in exactly one field, in constructor order, so a
        // comparison or hash that skipped a field would fail on its row.
        const ShortcutBinding variants[] = {
            {true, true, false, false, 'f'}, {false, false, false, false, 'f'},
            {false, true, true, false, 'f'}, {false, true, false, true, 'f'},
            {false, true, false, false, 'g'}};
        for (const ShortcutBinding &other : variants) {
            QVERIFY(!(base == other));
            // Hashes of unequal values may collide in general; asking for a difference here is
            // stricter, and shows that each field feeds the hash.
            QVERIFY(qHash(base) != qHash(other));
        }
        QCOMPARE(qHash(base), qHash(ShortcutBinding(false, true, false, false, 'f')));
    }

    void readingTheStore_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<ShortcutBinding>("nextPage");
        QTest::addColumn<ShortcutBinding>("search");
        const ShortcutBinding defNext = ShortcutBinding::defaultNextPage;
        const ShortcutBinding defSearch = ShortcutBinding::defaultSearch;
        // Each part of a binding is stored under this prefix plus .alt, .control, .shift, .meta or
        // .logicalKeyId.
        const QString next = QStringLiteral("clipboardShortcut.nextPage");
        QTest::newRow("empty store: defaults") << Entries{} << defNext << defSearch;
        // Missing flags are filled in one by one: id 120 (x) is stored, control comes from the
        // default Ctrl + F, and the result is Ctrl + X.
        QTest::newRow("only a key id: flags from the default")
            << Entries{{next + ".logicalKeyId", 120}} << ShortcutBinding(false, true, false, false, 120)
            << defSearch;
        QTest::newRow("whole binding stored")
            << Entries{{next + ".alt", true}, {next + ".control", false}, {next + ".shift", true},
                       {next + ".meta", false}, {next + ".logicalKeyId", 110}}
            << ShortcutBinding(true, false, true, false, 110) << defSearch;
        // An unusable key id also discards the flags stored beside it. Keeping them would give Alt
        // + F here, a shortcut that is neither the stored one nor the default.
        QTest::newRow("key id 0: whole default, not a mixture")
            << Entries{{next + ".alt", true}, {next + ".control", false}, {next + ".logicalKeyId", 0}}
            << defNext << defSearch;
        QTest::newRow("left shift id: whole default")
            << Entries{{next + ".shift", true}, {next + ".logicalKeyId", keys::shiftLeft}} << defNext
            << defSearch;
        // A flag that cannot be read as a boolean rejects the whole entry, even though key id 120
        // is usable.
        QTest::newRow("flag of the wrong type: whole default")
            << Entries{{next + ".control", QStringLiteral("maybe")}, {next + ".logicalKeyId", 120}}
            << defNext << defSearch;
        QTest::newRow("key id not a number: whole default")
            << Entries{{next + ".logicalKeyId", QStringLiteral("x")}} << defNext << defSearch;
        // Each action falls back on its own: search becomes Meta + S (115) while next page keeps
        // its default.
        QTest::newRow("search stored, next page untouched")
            << Entries{{QStringLiteral("clipboardShortcut.search.meta"), true},
                       {QStringLiteral("clipboardShortcut.search.logicalKeyId"), 115}}
            << defNext << ShortcutBinding(false, false, false, true, 115);
    }
    void readingTheStore()
    {
        QFETCH(Entries, entries);
        QFETCH(ShortcutBinding, nextPage);
        QFETCH(ShortcutBinding, search);
        auto store = storeWith(m_dir.path(), entries);
        ClipboardShortcutManager manager(store);
        QSignalSpy changed(&manager, &ClipboardShortcutManager::bindingsChanged);
        QCOMPARE(changed.count(), 0); // construction reads nothing and notifies nobody
        runTask(manager.init());
        // Loading announces itself exactly once, including in the row where the store is empty.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.bindingFor(Action::nextPage), nextPage);
        // No row stores anything for the previous page, so its default shows that entries of other
        // actions do not leak into it.
        QCOMPARE(manager.bindingFor(Action::previousPage), ShortcutBinding::defaultPreviousPage);
        QCOMPARE(manager.bindingFor(Action::search), search);
        // Reading never rewrites what is stored.
        QCOMPARE(store->allKeys().size(), entries.size());
    }

    void updateNotifiesAtOnceThenPersists()
    {
        auto store = storeWith(m_dir.path(), {});
        ClipboardShortcutManager manager(store);
        runTask(manager.init());
        // Attached after init so that the signal from loading is not counted.
        QSignalSpy changed(&manager, &ClipboardShortcutManager::bindingsChanged);
        const ShortcutBinding altN(true, false, false, false, 'n');

        // The task is held rather than awaited. No event loop runs before the next two checks, so
        // they prove that the signal and the new value are in place as soon as the call returns.
        QCoro::Task<void> update = manager.updateBinding(Action::previousPage, altN);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.bindingFor(Action::previousPage), altN);
        runTask(std::move(update));

        const QString p = QStringLiteral("clipboardShortcut.previousPage");
        // A separate QSettings object on the same file looks at what was persisted, not at the
        // manager's own state.
        QSettings reread(store->fileName(), QSettings::IniFormat);
        QCOMPARE(reread.value(p + ".alt").toBool(), true);
        QCOMPARE(reread.value(p + ".control").toBool(), false);
        QCOMPARE(reread.value(p + ".shift").toBool(), false);
        QCOMPARE(reread.value(p + ".meta").toBool(), false);
        QCOMPARE(reread.value(p + ".logicalKeyId").toLongLong(), qint64('n'));

        // Stands in for the next start of the app: a new manager with its own store must load the
        // same binding.
        ClipboardShortcutManager later(std::make_shared<QSettings>(store->fileName(), QSettings::IniFormat));
        runTask(later.init());
        QCOMPARE(later.bindingFor(Action::previousPage), altN);
    }

    void invalidUpdateIsIgnored_data()
    {
        QTest::addColumn<ShortcutBinding>("binding");
        QTest::newRow("key id 0") << ShortcutBinding(false, true, false, false, 0);
        QTest::newRow("bare shift") << ShortcutBinding(false, false, true, false, keys::shiftLeft);
        QTest::newRow("right control") << ShortcutBinding(false, true, false, false, keys::controlRight);
    }
    // An update with an unusable key leaves no trace: no signal, no changed binding and no stored
    // key. init is deliberately not run, as its own signal would spoil the zero count; the manager
    // already answers with the default.
    void invalidUpdateIsIgnored()
    {
        QFETCH(ShortcutBinding, binding);
        auto store = storeWith(m_dir.path(), {});
        ClipboardShortcutManager manager(store);
        QSignalSpy changed(&manager, &ClipboardShortcutManager::bindingsChanged);
        runTask(manager.updateBinding(Action::search, binding));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.bindingFor(Action::search), ShortcutBinding::defaultSearch);
        QVERIFY(store->allKeys().isEmpty());
    }

    void resetWritesTheDefault()
    {
        const QString s = QStringLiteral("clipboardShortcut.search");
        // Only two of the five keys are stored, 113 being q, so loading yields Ctrl + Q.
        auto store = storeWith(m_dir.path(), {{s + ".control", true}, {s + ".logicalKeyId", 113}});
        ClipboardShortcutManager manager(store);
        runTask(manager.init());
        QCOMPARE(manager.bindingFor(Action::search), ShortcutBinding(false, true, false, false, 113));

        runTask(manager.resetBinding(Action::search));
        QCOMPARE(manager.bindingFor(Action::search), ShortcutBinding::defaultSearch);
        QSettings reread(store->fileName(), QSettings::IniFormat);
        // Resetting writes the default out in full instead of removing the entries: four flags and
        // the key id, where the store began with two keys.
        QCOMPARE(reread.allKeys().size(), 5);
        // Compared as text because a missing key would also read as false through toBool, whereas
        // here it would give an empty string.
        for (const char *flag : {".alt", ".control", ".shift", ".meta"})
            QCOMPARE(reread.value(s + flag).toString(), QStringLiteral("false"));
        QCOMPARE(reread.value(s + ".logicalKeyId").toLongLong(), qint64(47));
    }

    void recordingAKeyFromTheKeyboardState()
    {
        KeyboardState &state = KeyboardState::instance();
        // The keyboard state is one instance for the whole process, so it is cleared before and
        // after to keep held keys from reaching other tests.
        state.resetForTesting();
        // Shift alone: the binding names a modifier and is not valid.
        const HardwareKeyEvent shiftDown{HardwareKeyEvent::Type::Down, 50, keys::shiftLeft, false};
        // The state must see the event before the binding is built from it, or Shift would not yet
        // count as held.
        state.handleKeyEvent(shiftDown);
        const ShortcutBinding shiftOnly = ShortcutBinding::fromKeyEvent(shiftDown, state);
        QVERIFY(shiftOnly.shift());
        QVERIFY(!shiftOnly.isValid());

        // Right Control plus Shift held, then G.
        state.handleKeyEvent({HardwareKeyEvent::Type::Down, 105, keys::controlRight, false});
        // Shift was never released, so both modifiers are down when G arrives.
        const HardwareKeyEvent g{HardwareKeyEvent::Type::Down, 42, 'g', false};
        state.handleKeyEvent(g);
        const ShortcutBinding recorded = ShortcutBinding::fromKeyEvent(g, state);
        // Right Control sets the plain control flag: a binding does not record which side was
        // pressed.
        QCOMPARE(recorded, ShortcutBinding(false, true, true, false, 'g'));
        QCOMPARE(recorded.formatLabel(), QStringLiteral("Ctrl + Shift + G"));
        state.resetForTesting();
    }
};

// Written out instead of using QTEST_MAIN so that the environment is isolated before the
// application object is created.
int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    QGuiApplication app(argc, argv);
    TestShortcutBindings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shortcut_bindings.moc"
