#include "theme.h"

#include <QApplication>
#include <QPalette>
#include <QVariantAnimation>

// The resources live in a static library: registering them keeps the linker from dropping them.
static void initUiResources()
{
    // The static initialiser runs once, however often the function is called. Q_INIT_RESOURCE
    // cannot be used inside a namespace, which is why this function stands outside tallybird.
    static const bool done = [] {
        Q_INIT_RESOURCE(ui_icons);
        return true;
    }();
    (void)done;
}

namespace tallybird {

Theme &Theme::instance()
{
    static Theme *theme = new Theme; // lives until the process ends, like the services
    return *theme;
}

// All three schemes start as light, so a first retarget to light returns early and applies
// nothing. A program that starts in light mode needs its own call to applyToApplication to get the
// palette and style sheet.
Theme::Theme() : m_scheme(ColorScheme::light()), m_from(m_scheme), m_to(m_scheme)
{
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(kAnimationDuration.count()));
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation only supplies a fraction from 0 to 1; the colours come from blending m_from
    // and m_to, so one animation object serves both directions.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        setScheme(ColorScheme::lerp(m_from, m_to, v.toReal()));
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // The last step may already have reached m_to, in which case setScheme returns early. The
        // direct call below is therefore needed to set the style sheet, which the steps skipped
        // while the animation was running.
        setScheme(m_to);
        applyToApplication(); // the style sheet waits for the end of the move
    });
}

Theme::Mode Theme::modeFromEnvironment()
{
    // Blanks and letter case are ignored, so " Dark " forces dark. An unset variable follows the
    // system.
    const QString value = qEnvironmentVariable("TALLYBIRD_THEME").trimmed().toLower();
    if (value == QLatin1String("light"))
        return Mode::light;
    if (value == QLatin1String("dark"))
        return Mode::dark;
    return Mode::system;
}

void Theme::setMode(Mode mode, bool animate)
{
    m_mode = mode;
    retarget(animate);
}

void Theme::setSystemBrightness(ColorScheme::Brightness brightness, bool animate)
{
    // Stored in the forced modes as well, so a later return to system mode uses the desktop's
    // latest setting.
    m_system = brightness;
    if (m_mode == Mode::system)
        retarget(animate);
}

ColorScheme::Brightness Theme::targetBrightness() const
{
    switch (m_mode) {
    case Mode::light:
        return ColorScheme::Brightness::light;
    case Mode::dark:
        return ColorScheme::Brightness::dark;
    case Mode::system:
        break;
    }
    return m_system;
}

bool Theme::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void Theme::retarget(bool animate)
{
    const ColorScheme target = targetBrightness() == ColorScheme::Brightness::dark
                                   ? ColorScheme::dark()
                                   : ColorScheme::light();
    // Nothing to do when the running move already heads for this target or the target is already
    // shown. Without this check, a repeated report of the same setting would start the move again.
    if (target == m_to && (isAnimating() || m_scheme == target))
        return;
    // Stopped before m_from and m_to change, because the step handler reads both. Stopping midway
    // does not emit finished, so the old target is not applied.
    m_animation->stop();
    m_from = m_scheme; // a change during an animation starts from the colours on screen
    m_to = target;
    // If a switch is reversed before its first step, the colours shown already equal the target
    // and no animation is needed. On a jump the animation is stopped, so setScheme also brings the
    // style sheet up to date.
    if (animate && m_from != m_to)
        m_animation->start();
    else
        setScheme(m_to);
}

void Theme::setScheme(const ColorScheme &scheme)
{
    if (scheme == m_scheme)
        return;
    // The order matters: listeners run last and find both scheme() and the application palette
    // already changed. ThemeLabel, for one, starts from its current palette when it restyles.
    m_scheme = scheme;
    applyToApplication();
    emit schemeChanged();
}

// Takes family and other traits from the application font and sets only size and weight. Zero or a
// negative weight keeps the style's own: titleMedium with 600 gives 16 pixels at 600, with -1 it
// gives 16 pixels at Medium.
QFont Theme::font(TextStyle style, int weight)
{
    QFont f = QGuiApplication::font();
    int px = 14;
    int w = QFont::Normal;
    switch (style) {
    case TextStyle::titleLarge:
        px = 20;
        w = QFont::Normal;
        break;
    case TextStyle::titleMedium:
        px = 16;
        w = QFont::Medium;
        break;
    case TextStyle::titleSmall:
        px = 14;
        w = QFont::Medium;
        break;
    case TextStyle::labelLarge:
        px = 14;
        w = QFont::Medium;
        break;
    case TextStyle::bodyMedium:
        px = 14;
        break;
    case TextStyle::bodySmall:
        px = 12;
        break;
    }
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight > 0 ? weight : w));
    return f;
}

void Theme::applyToApplication()
{
    // Without a QApplication there are no widgets to style. The scheme and its signal still work
    // in such a process.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const ColorScheme &s = m_scheme;
    QPalette p;
    // Active and inactive windows get the same colours, so losing the focus does not change how a
    // window looks.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, s.surface);
        p.setColor(group, QPalette::WindowText, s.onSurface);
        p.setColor(group, QPalette::Base, s.surface);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Text, s.onSurface);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::Button, s.surfaceContainerHigh);
        p.setColor(group, QPalette::ButtonText, s.onSurface);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.surface);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::Light, s.surface.lighter(110));
        p.setColor(group, QPalette::Midlight, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Mid, s.outlineVariant);
        p.setColor(group, QPalette::Dark, s.outline);
        // The one role that does not come from the scheme: black with an alpha of 90 out of 255.
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
        p.setColor(group, QPalette::BrightText, s.error);
    }
    // Disabled controls keep the normal backgrounds; the dimmed text and the neutral highlight set
    // them apart.
    p.setColor(QPalette::Disabled, QPalette::Window, s.surface);
    p.setColor(QPalette::Disabled, QPalette::Base, s.surface);
    p.setColor(QPalette::Disabled, QPalette::Button, s.surfaceContainerHigh);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                      QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, s.disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, s.outlineVariant);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, s.disabled);
    QApplication::setPalette(p);

    // The standard controls in the app's shape. Restyling every widget is costly, so the
    // sheet changes only once a switch has settled; during the animation the palette moves.
    if (!isAnimating() && m_styledBrightness != int(m_scheme.brightness)) {
        // Recorded before the sheet is set, so a call made while widgets restyle does not set it
        // again. Only the brightness is compared, which is enough for one light and one dark
        // scheme; a second scheme of equal brightness would not get its own sheet.
        m_styledBrightness = int(m_scheme.brightness);
        qApp->setStyleSheet(styleSheet(m_scheme));
    }
}

QString Theme::styleSheet(const ColorScheme &s)
{
    initUiResources();
    auto c = [](const QColor &color) { return color.name(QColor::HexArgb); };
    QColor hover = s.primary;
    hover.setAlphaF(0.10);
    QColor selection = s.primary;
    selection.setAlphaF(0.16);
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 6px 14px; min-height: 20px; }"
               "QPushButton:hover { background: %4; }"
               "QPushButton:pressed { background: %5; }"
               "QPushButton:disabled { color: %6; border-color: %3; }"
               "QPushButton:default { background: %7; color: %8; border-color: %7; }"
               "QPushButton:default:disabled { background: %1; color: %6; border-color: %3; }"
               "QLineEdit, QSpinBox, QComboBox { background: %9; color: %2; border: 1px solid %10;"
               " border-radius: 6px; padding: 5px 8px; selection-background-color: %5; }"
               "QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border: 1px solid %7; }"
               "QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: %6; }"
               "QComboBox { padding-right: 26px; }"
               "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
               " width: 22px; border: none; }"
               "QComboBox::down-arrow { image: url(%12); width: 12px; height: 12px; }"
               "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
               " selection-background-color: %5; selection-color: %2; outline: none; }"
               "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
               "QMenu::item { padding: 6px 28px 6px 14px; border-radius: 4px; }"
               "QMenu::item:selected { background: %5; }"
               "QMenu::item:disabled { color: %6; }"
               "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }"
               "QToolTip { background: %11; color: %9; border: none; padding: 4px 8px; }")
        .arg(c(s.surfaceContainerHigh), c(s.onSurface), c(s.outlineVariant), c(hover),
             c(selection), c(s.disabled), c(s.primary), c(s.onPrimary), c(s.surface))
        .arg(c(s.outline), c(s.inverseSurface),
             s.brightness == ColorScheme::Brightness::dark
                 ? QStringLiteral(":/ui/icons/chevron_down_dark." TALLYBIRD_UI_ICON_SUFFIX)
                 : QStringLiteral(":/ui/icons/chevron_down_light." TALLYBIRD_UI_ICON_SUFFIX));
}

} // namespace tallybird
