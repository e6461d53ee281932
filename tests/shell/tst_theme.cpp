// The theme: forced modes from TALLYBIRD_THEME, following the desktop's setting, the portal's
// values and the palette fallback, and the 200 ms move between the schemes.

#include "system_color_scheme.h"
#include "test_env.h"
#include "theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using Brightness = ColorScheme::Brightness;

// Checks the conversions that turn an environment word, a portal number or a palette into a mode
// or brightness, then the live Theme that acts on them. Theme::instance() is shared by the tests,
// so those that use it first set a mode themselves instead of relying on what an earlier one left.
// Passing false as the last argument switches without animation, which lets the scheme be compared
// on the next line. The declaration here makes Theme::Mode usable as a column type in the test
// data.
Q_DECLARE_METATYPE(Theme::Mode)

class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateEnvironment(); }
    void modeFromEnvironment_data();
    void modeFromEnvironment();
    void portalValues();
    void paletteFallback_data();
    void paletteFallback();
    void followsSystemUnlessForced();
    void switchAnimatesOver200ms();
    void schemesDifferInEveryRole();
};

void ThemeTest::modeFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Theme::Mode>("mode");
    QTest::newRow("light") << QByteArray("light") << Theme::Mode::light;
    QTest::newRow("dark") << QByteArray("dark") << Theme::Mode::dark;
    // Surrounding blanks are dropped and case does not matter, so " Dark " means dark.
    QTest::newRow("case and blanks") << QByteArray(" Dark ") << Theme::Mode::dark;
    QTest::newRow("empty") << QByteArray() << Theme::Mode::system;
    QTest::newRow("unknown word") << QByteArray("sepia") << Theme::Mode::system;
}

void ThemeTest::modeFromEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(Theme::Mode, mode);
    // A null value stands for "not set", so the variable is removed for that row instead of being
    // set to nothing.
    if (value.isNull())
        qunsetenv("TALLYBIRD_THEME");
    else
        qputenv("TALLYBIRD_THEME", value);
    QCOMPARE(Theme::modeFromEnvironment(), mode);
    // The environment belongs to the whole process; a leftover value would reach the tests that
    // follow.
    qunsetenv("TALLYBIRD_THEME");
}

void ThemeTest::portalValues()
{
    QCOMPARE(SystemColorScheme::fromPortalValue(1), std::optional(Brightness::dark));
    QCOMPARE(SystemColorScheme::fromPortalValue(2), std::optional(Brightness::light));
    QCOMPARE(SystemColorScheme::fromPortalValue(0), std::nullopt); // no preference
    // A number outside the known values is treated like "no preference": the empty optional keeps
    // "no answer" distinct from light.
    QCOMPARE(SystemColorScheme::fromPortalValue(9), std::nullopt);
}

void ThemeTest::paletteFallback_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << QColor(Qt::white) << QColor(Qt::black) << QString() << false;
    // With no theme name given, the colours alone decide: a 0x20 grey window under white text
    // counts as dark.
    QTest::newRow("dark palette") << QColor(0x20, 0x20, 0x20) << QColor(Qt::white) << QString()
                                  << true;
    // Black on white would be light by its colours, so expecting dark here and in the next row
    // shows that the theme name outweighs the palette. The two rows cover the ":dark" suffix and a
    // capitalised "Dark" within the name.
    QTest::newRow("GTK dark variant") << QColor(Qt::white) << QColor(Qt::black)
                                      << QStringLiteral("Adwaita:dark") << true;
    QTest::newRow("GTK dark theme name") << QColor(Qt::white) << QColor(Qt::black)
                                         << QStringLiteral("Arc-Dark") << true;
}

void ThemeTest::paletteFallback()
{
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QFETCH(QString, gtkTheme);
    QFETCH(bool, dark);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    QCOMPARE(SystemColorScheme::fromPalette(p, gtkTheme), dark ? Brightness::dark : Brightness::light);
}

void ThemeTest::followsSystemUnlessForced()
{
    Theme &theme = Theme::instance();
    theme.setMode(Theme::Mode::system, false);
    // Both brightness values are tried in turn, so the test cannot pass merely because the theme
    // happened to start in one of them.
    theme.setSystemBrightness(Brightness::dark, false);
    QCOMPARE(theme.scheme(), ColorScheme::dark());
    theme.setSystemBrightness(Brightness::light, false);
    QCOMPARE(theme.scheme(), ColorScheme::light());

    // The system stays light while dark is forced, so the two disagree and the result shows which
    // one counts.
    theme.setMode(Theme::Mode::dark, false);
    theme.setSystemBrightness(Brightness::light, false);
    QCOMPARE(theme.scheme(), ColorScheme::dark()); // forced wins
    theme.setMode(Theme::Mode::light, false);
    QCOMPARE(theme.scheme(), ColorScheme::light());
    // The application palette follows, so standard widgets match.
    QCOMPARE(QApplication::palette().color(QPalette::Window), ColorScheme::light().surface);
}

void ThemeTest::switchAnimatesOver200ms()
{
    Theme &theme = Theme::instance();
    // Starts from a known scheme, and before the spy exists, so this change is not counted among
    // the animation's steps.
    theme.setMode(Theme::Mode::light, false);
    QSignalSpy changes(&theme, &Theme::schemeChanged);
    QElapsedTimer clock;
    // Started before the switch, so the measured time includes the whole animation and cannot come
    // out shorter than it.
    clock.start();
    theme.setMode(Theme::Mode::dark);
    QVERIFY(theme.isAnimating());
    // The target is known at once, while scheme() still returns the colours on the way there.
    QCOMPARE(theme.targetBrightness(), Brightness::dark);
    QVERIFY(theme.scheme() != ColorScheme::dark());

    // Somewhere in between, the surface is neither scheme's.
    QTRY_VERIFY_WITH_TIMEOUT(theme.scheme().surface != ColorScheme::light().surface, 1000);
    // On a slow machine the animation may already be over when this line is reached; the dark
    // surface is then correct and must not be reported.
    if (theme.isAnimating())
        QVERIFY(theme.scheme().surface != ColorScheme::dark().surface);

    QTRY_VERIFY_WITH_TIMEOUT(!theme.isAnimating(), 2000);
    // 180 leaves 20 ms of slack below the nominal 200 for coarse timers. The message shows the
    // measured time on failure.
    QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(theme.scheme(), ColorScheme::dark());
    QVERIFY(changes.count() >= 2); // intermediate steps and the end
    QCOMPARE(QApplication::palette().color(QPalette::Window), ColorScheme::dark().surface);
    // Leaves the shared theme at rest in light, with no animation running into the next test.
    theme.setMode(Theme::Mode::light, false);
}

// Compares the listed roles pairwise, then requires more than 150 of QColor's 255 lightness steps
// between text and surface. The absolute difference lets one bound serve dark text on light and
// light text on dark: 30 on 250 differs by 220 and would pass.
void ThemeTest::schemesDifferInEveryRole()
{
    // A role left equal would make one scheme unreadable or invisible in the other.
    const ColorScheme l = ColorScheme::light(), d = ColorScheme::dark();
    // Pointers to members let one loop read the same role from both schemes; a new colour role is
    // checked only once it is added to this list.
    for (auto role : {&ColorScheme::surface, &ColorScheme::onSurface, &ColorScheme::outlineVariant,
                      &ColorScheme::onSurfaceVariant, &ColorScheme::surfaceContainerHigh,
                      &ColorScheme::primary, &ColorScheme::onPrimary, &ColorScheme::inverseSurface})
        QVERIFY(l.*role != d.*role);
    // Text stays readable on its surface in both.
    for (const ColorScheme &s : {l, d})
        QVERIFY(qAbs(s.onSurface.lightness() - s.surface.lightness()) > 150);
}

// Creates a full application object, needed because the tests read QApplication::palette().
QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
