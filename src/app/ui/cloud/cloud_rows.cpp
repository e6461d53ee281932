/*
 * Paints text values and badges by hand and assembles them into the rows. Colours are held as
 * pointers to members of `ColorScheme` and looked up at paint time, so these widgets need only a
 * repaint when the scheme changes; the device icon is a finished pixmap and has to be drawn anew
 * by `restyleIcon`. `ValueText` measures and paints through the same `layOut`, which keeps the
 * reported height and the painted lines in step. A `ClientRow` takes its texts and badge from the
 * record once, in its constructor, so a changed device needs a new row.
 */
#include "cloud_rows.h"

#include "cloud_icons.h"
#include "cloud_texts.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tallybird {

ValueText::ValueText(Theme::TextStyle style, int weight, ThemeLabel::ColorRole role, QWidget *parent)
    : QWidget(parent), m_role(role)
{
    setFont(Theme::font(style, weight));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void ValueText::setText(const QString &text)
{
    // The page writes its values on every update; an unchanged text must not cost a new layout
    // pass.
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The size hints depend on the text, so the parent layout has to ask again. The repaint is
    // requested separately because the new text may need the same size.
    updateGeometry();
    update();
}

int ValueText::layOut(QTextLayout &layout, int width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    const int lineHeight = QFontMetrics(font()).height();
    int y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least 1, so a widget without any width still gets a usable line width.
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, y));
        // Lines advance by the font's height, the same measure `sizeHint` uses: three lines of a
        // font 18 high end at 54.
        y += lineHeight;
    }
    layout.endLayout();
    // An empty value still takes the height of one line, so its row does not collapse.
    return qMax(y, lineHeight);
}

int ValueText::heightForWidth(int width) const
{
    QTextLayout layout(m_text);
    return layOut(layout, width);
}

QSize ValueText::sizeHint() const
{
    const QFontMetrics fm(font());
    // One spare pixel: the advance is a whole number while the layout measures fractions, and a
    // width short by a fraction would wrap the last word.
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

QSize ValueText::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // About six characters are enough as a minimum, since longer text wraps. A minimum as wide as
    // the text would widen the page.
    return {fm.averageCharWidth() * 6, fm.height()};
}

void ValueText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(Theme::instance().scheme().*m_role);
    QTextLayout layout(m_text);
    layOut(layout, width());
    layout.draw(&p, QPointF(0, 0));
}

void ValueText::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, [this] { QGuiApplication::clipboard()->setText(m_text); });
    // `exec` returns only when the menu has closed, so the menu can live on the stack. The action
    // reads `m_text` when it is chosen, not when the menu opens.
    menu.exec(event->globalPos());
}

StatusRow::StatusRow(const QString &label, QWidget *parent) : QWidget(parent), m_label(label)
{
    setObjectName(QStringLiteral("status_row"));
    auto *name = new ThemeLabel(label + u':', Theme::TextStyle::bodyMedium, &ColorScheme::onSurfaceVariant, 600);
    // The same width in each row lines the values up in a column.
    name->setFixedWidth(kLabelWidth);

    m_value = new ValueText;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    layout->setSpacing(8);
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(m_value, 1, Qt::AlignTop);
}

void StatusRow::setValue(const QString &value)
{
    m_value->setText(value);
}

QString StatusRow::value() const
{
    return m_value->text();
}

StatusBadge::StatusBadge(const QString &text, ThemeLabel::ColorRole role, QWidget *parent)
    : QWidget(parent), m_text(text), m_role(role)
{
    setFont(Theme::font(Theme::TextStyle::bodySmall, 600));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

QColor StatusBadge::color() const
{
    return Theme::instance().scheme().*m_role;
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics fm(font());
    // Leaves 8 on the left and right and 3 above and below: a text 20 wide in a font 15 high gives
    // 36 by 21.
    return {fm.horizontalAdvance(m_text) + 16, fm.height() + 6};
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor fill = c;
    // The alphas are out of 255, so the fill is about 12% and the border about 31% opaque. They
    // are set on copies, because the text needs the full colour.
    fill.setAlpha(30);
    QColor border = c;
    border.setAlpha(80);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset centres the 1-wide border on the outermost pixels; without it half of
    // the line would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(c);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

ThemeLabel::ColorRole ClientRow::colorRoleOf(ClientStatus status)
{
    switch (status) {
    case ClientStatus::offline: return &ColorScheme::outline;
    case ClientStatus::disconnected: return &ColorScheme::error;
    case ClientStatus::lan:
    case ClientStatus::public_: return &ColorScheme::primary;
    }
    // Reached only by a value outside the enum, which is coloured like an offline device.
    return &ColorScheme::outline;
}

ClientRow::ClientRow(const ClientEntry &client, bool isThisDevice, QWidget *parent)
    : QWidget(parent), m_client(client), m_thisDevice(isThisDevice)
{
    setObjectName(QStringLiteral("client_row"));
    m_icon = new QLabel;
    m_icon->setFixedSize(kIconSize, kIconSize);
    // Needs `m_icon` and `m_thisDevice` to be set already.
    restyleIcon();

    QString name = displayName(client);
    if (isThisDevice)
        name += tr(" (this device)");
    m_name = new ValueText(Theme::TextStyle::bodyMedium, 600);
    m_name->setText(name);
    m_address = new ValueText(Theme::TextStyle::bodySmall, -1, &ColorScheme::onSurfaceVariant);
    m_address->setText(activeIp(client));
    m_badge = new StatusBadge(clientStatusLabel(client.status), colorRoleOf(client.status));

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_address);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    layout->setSpacing(12);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClientRow::restyleIcon);
}

void ClientRow::restyleIcon()
{
    const ColorScheme &s = Theme::instance().scheme();
    const QIcon icon = cloudIcon(m_thisDevice ? CloudIcon::computer : CloudIcon::devices,
                                 m_thisDevice ? s.primary : s.onSurfaceVariant, s.disabled);
    m_icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
}

} // namespace tallybird
