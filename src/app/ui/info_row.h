#pragma once

// A label/value row: the label in a fixed column of 140, a gap of 12, then the value, which
// wraps and can be selected and copied. 6 of space above and below.

#include <QWidget>

namespace tallybird {

class ThemeLabel;

class InfoRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 140;
    static constexpr int kGap = 12;
    static constexpr int kVerticalPadding = 6;

    InfoRow(const QString &label, const QString &value, QWidget *parent = nullptr);

    ThemeLabel *labelLabel() const { return m_label; }
    ThemeLabel *valueLabel() const { return m_value; }

private:
    ThemeLabel *m_label = nullptr;
    ThemeLabel *m_value = nullptr;
};

} // namespace tallybird
