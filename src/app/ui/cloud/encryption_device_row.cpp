/*
 * Turns one EncryptionDevice record into a row with a name, a badge and at most one button. The
 * record is copied and read only while the row is built, so a changed device needs a new row. A
 * click does no work here: it emits a signal with the copied clientId, and the section that owns
 * the row acts on it.
 */
#include "encryption_device_row.h"

#include "cloud_rows.h"
#include "cloud_texts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace tallybird {

EncryptionDeviceRow::EncryptionDeviceRow(const EncryptionDevice &device, QWidget *parent)
    : QWidget(parent), m_device(device)
{
    setObjectName(QStringLiteral("encryption_device_row"));
    QString name = displayName(device);
    if (device.thisDevice)
        name += tr(" (this device)");
    m_name = new ValueText(Theme::TextStyle::bodyMedium, device.thisDevice ? 600 : -1);
    m_name->setText(name);

    // Approval wins over waiting: a record with both flags set is shown as Approved and can get
    // Remove, not Approve.
    const bool waiting = !device.approved && device.waiting;
    m_badge = new StatusBadge(device.approved ? tr("Approved") : waiting ? tr("Waiting") : tr("No key"),
                              device.approved ? &ColorScheme::primary
                              : waiting      ? &ColorScheme::error
                                             : &ColorScheme::outline);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    layout->setSpacing(12);
    layout->addWidget(m_name, 1, Qt::AlignVCenter);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    // The action sits in a column as wide as the widest of them, so that the badges line up
    // also on rows without one.
    auto *slot = new QWidget;
    auto *slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    int slotWidth = 0;
    // Throwaway buttons measure the translated texts. A new action's text has to be added to this
    // list too, or the fixed width may cut it off.
    for (const QString &text : {tr("Approve\u2026"), tr("Remove\u2026")})
        slotWidth = qMax(slotWidth, QPushButton(text).sizeHint().width());
    slot->setFixedWidth(slotWidth);
    layout->addWidget(slot, 0, Qt::AlignVCenter);
    auto makeButton = [this, slotLayout](const QString &text, const QString &objectName) {
        auto *b = new QPushButton(text);
        b->setObjectName(objectName);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        // The visible text is the same on other rows, so a screen reader needs the device's name
        // after it.
        b->setAccessibleName(text + QLatin1Char(' ') + displayName(m_device));
        slotLayout->addWidget(b);
        return b;
    };
    if (!device.thisDevice && waiting) {
        m_approve = makeButton(tr("Approve\u2026"), QStringLiteral("approve_device_button"));
        connect(m_approve, &QPushButton::clicked, this, [this] { emit approveRequested(m_device.clientId); });
    } else if (!device.thisDevice && device.approved) {
        m_remove = makeButton(tr("Remove\u2026"), QStringLiteral("remove_device_button"));
        connect(m_remove, &QPushButton::clicked, this, [this] { emit removeRequested(m_device.clientId); });
    }
}

void EncryptionDeviceRow::setActionsEnabled(bool enabled)
{
    // At most one of the two exists, and neither does on this device's own row, hence the null
    // check.
    for (QPushButton *b : {m_approve, m_remove})
        if (b)
            b->setEnabled(enabled);
}

} // namespace tallybird
