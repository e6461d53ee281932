/*
 * Draws a themed bar and turns raw field events into a few signals. The field's text, cursor and
 * selection signals all end in one function, which compares the field's current value with the
 * last one reported. Colours come from the shared theme: the palette is rebuilt on each scheme
 * change, while the background and the focus underline read the scheme at paint time. The bar
 * starts hidden, is positioned just before it is shown, and then follows its window's size through
 * an event filter.
 */
#include "clip_search_bar.h"

#include "clip_item_row.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tallybird {

namespace {

// Schemes without an inverse primary colour fall back to the colour meant for text on primary.
QColor barTextColor(const ColorScheme &scheme)
{
    return scheme.inversePrimary.isValid() ? scheme.inversePrimary : scheme.onPrimary;
}

QColor barBackground(const ColorScheme &scheme)
{
    QColor c = scheme.highlight;
    c.setAlpha(clip_row::kSearchBarAlpha);
    return c;
}

// Qt sets the keypad flag for the Enter key of the number pad, so it is masked out and that key
// counts as pressed alone. Shift+Enter still fails the test and goes on to QLineEdit.
bool noOtherModifier(const QKeyEvent *event)
{
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

ClipSearchField::ClipSearchField(QWidget *parent) : QLineEdit(parent)
{
    setPlaceholderText(QCoreApplication::translate("tallybird::ClipSearchBar", "Search"));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setObjectName(QStringLiteral("clipSearchField"));
}

void ClipSearchField::keyPressEvent(QKeyEvent *event)
{
    // Key-down and auto-repeat both count; only with no other key held.
    if (noOtherModifier(event)) {
        if (event->key() == Qt::Key_Escape) {
            // Accepting and returning early keeps the key from QLineEdit and from the parent
            // widgets.
            event->accept();
            emit exitRequested();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            emit completeRequested();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// Qt also sends this when the window is deactivated or a popup opens, so the signal does not prove
// that another widget took the focus. The base class runs first, so listeners see the field with
// its own focus handling done.
void ClipSearchField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit focusLost();
}

void ClipSearchField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus())
        return;
    // The underline in the text colour while the field has the focus, top corners rounded.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF line(0, height() - 2, width(), 2);
    QPainterPath path;
    // The shape is 6 pixels high but the clip lets only its upper 2 through, so the rounded lower
    // corners are cut away.
    path.addRoundedRect(line.adjusted(0, 0, 0, 4), 4, 4);
    p.setClipRect(line);
    p.fillPath(path, barTextColor(Theme::instance().scheme()));
}

ClipSearchBar::ClipSearchBar(QWidget *window) : QFrame(window)
{
    setObjectName(QStringLiteral("clipSearchBar"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    m_field = new ClipSearchField(this);
    layout->addWidget(m_field);
    hide();

    connect(m_field, &QLineEdit::textChanged, this, &ClipSearchBar::onEdit);
    connect(m_field, &QLineEdit::cursorPositionChanged, this, &ClipSearchBar::onCursorOrSelection);
    connect(m_field, &QLineEdit::selectionChanged, this, &ClipSearchBar::onCursorOrSelection);
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClipSearchBar::restyle);
    // Without a window there is nothing to follow, and place() does nothing either.
    if (window)
        window->installEventFilter(this);
    restyle();
}

void ClipSearchBar::onEdit()
{
    onCursorOrSelection();
}

void ClipSearchBar::onCursorOrSelection()
{
    // One edit emits several signals (text, cursor, selection); the field's value is the text
    // with its cursor and selection, and each new value is reported once.
    const FieldValue now{m_field->text(), m_field->cursorPosition(), m_field->selectionStart(),
                         int(m_field->selectedText().size())};
    // Typing "a" into an empty field gives the value ("a", cursor 1, start -1, length 0). The
    // first signal reports it; those that follow for the same key find it unchanged and stop here.
    if (now == m_lastValue)
        return;
    // Stored before the signal goes out, so a slot that edits the field and re-enters this
    // function is compared with the value being reported now.
    m_lastValue = now;
    emit valueChanged(now.text);
}

void ClipSearchBar::restyle()
{
    const ColorScheme &scheme = Theme::instance().scheme();
    const QColor text = barTextColor(scheme);
    QColor hint = text;
    hint.setAlpha(170);
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, hint);
    // A transparent base lets the bar's own background show through the field; the selection swaps
    // the text and bar colours.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, text);
    pal.setColor(QPalette::HighlightedText, scheme.highlight);
    m_field->setPalette(pal);
    QFont f = Theme::font(Theme::TextStyle::bodyMedium);
    m_field->setFont(f);
    update();
}

void ClipSearchBar::place()
{
    QWidget *w = parentWidget();
    if (!w)
        return;
    const int width = std::max(0, w->width() - 2 * kMargin);
    // In an 800 by 600 window the bar is 776 wide with its top at 544. A window narrower than both
    // margins gives width 0, not a negative one.
    setGeometry(kMargin, w->height() - kMargin - kHeight, width, kHeight);
}

void ClipSearchBar::showOverWindow()
{
    // Resizes are ignored while the bar is hidden, so its geometry may be out of date by now.
    place();
    show();
    raise();
}

bool ClipSearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void ClipSearchBar::paintEvent(QPaintEvent *)
{
    // A flat floating bar (no shadow) with the platform message bar's rounded shape.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(barBackground(Theme::instance().scheme()));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace tallybird
