#pragma once

// One device of the encrypted sync space on the cloud page: its name (this device marked), a
// badge saying whether it holds the key or waits for approval, and its action: "Approve…" for a
// device that waits, "Remove…" for another device that holds the key, none for this device.

#include "records.h"

#include <QWidget>

class QPushButton;

namespace tallybird {

class StatusBadge;
class ValueText;

class EncryptionDeviceRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kVerticalPadding = 6;

    explicit EncryptionDeviceRow(const EncryptionDevice &device, QWidget *parent = nullptr);

    const EncryptionDevice &device() const { return m_device; }
    ValueText *nameLabel() const { return m_name; }
    StatusBadge *badge() const { return m_badge; }
    QPushButton *approveButton() const { return m_approve; } // null unless it waits
    QPushButton *removeButton() const { return m_remove; }   // null unless another approved one

    void setActionsEnabled(bool enabled);

signals:
    void approveRequested(const std::string &clientId);
    void removeRequested(const std::string &clientId);

private:
    EncryptionDevice m_device;
    ValueText *m_name = nullptr;
    StatusBadge *m_badge = nullptr;
    QPushButton *m_approve = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace tallybird
