#pragma once

// The two row elements of the cloud page: a status line (label and value) and a device of the
// shared device list with its address and a status badge.

#include "records.h"
#include "theme_label.h"

#include <QWidget>

class QLabel;
class QTextLayout;

namespace tallybird {

// A value that wraps at word boundaries and, where a word is wider than the line (a device id),
// anywhere; so it never makes the page wider than the window. Its context menu copies it whole.
class ValueText : public QWidget
{
    Q_OBJECT

public:
    explicit ValueText(Theme::TextStyle style = Theme::TextStyle::bodyMedium, int weight = -1,
                       ThemeLabel::ColorRole role = &ColorScheme::onSurface, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Lays the text out in `width`; returns its height.
    int layOut(QTextLayout &layout, int width) const;

    QString m_text;
    ThemeLabel::ColorRole m_role;
};

// "<label>:" in a fixed 90-wide column, then the value, top-aligned.
class StatusRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 90;
    static constexpr int kVerticalPadding = 4;

    StatusRow(const QString &label, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString label() const { return m_label; }
    QString value() const;
    ValueText *valueText() const { return m_value; }

private:
    QString m_label;
    ValueText *m_value = nullptr;
};

// A small label in a status colour on a tint of it, with a border and corners of radius 4.
class StatusBadge : public QWidget
{
    Q_OBJECT

public:
    StatusBadge(const QString &text, ThemeLabel::ColorRole role, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QColor color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    ThemeLabel::ColorRole m_role;
};

// One device: an icon (a computer for this device), its name over its address, and its status.
class ClientRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kVerticalPadding = 6;
    static constexpr int kIconSize = 22;

    ClientRow(const ClientEntry &client, bool isThisDevice, QWidget *parent = nullptr);

    const ClientEntry &client() const { return m_client; }
    bool isThisDevice() const { return m_thisDevice; }
    ValueText *nameLabel() const { return m_name; }
    ValueText *addressLabel() const { return m_address; }
    StatusBadge *badge() const { return m_badge; }

    // Status colour roles: outline, error, primary, primary.
    static ThemeLabel::ColorRole colorRoleOf(ClientStatus status);

private:
    void restyleIcon();

    ClientEntry m_client;
    bool m_thisDevice = false;
    QLabel *m_icon = nullptr;
    ValueText *m_name = nullptr;
    ValueText *m_address = nullptr;
    StatusBadge *m_badge = nullptr;
};

} // namespace tallybird
