#pragma once

// One setting on a page: its title, a gap of 4, its description, a gap of 12, then the control
// at its natural width, the whole indented by 10 at both ends.

#include <QWidget>

namespace tallybird {

class ThemeLabel;

class LabeledSetting : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kIndent = 10;
    static constexpr int kTitleGap = 4;
    static constexpr int kControlGap = 12;

    LabeledSetting(const QString &title, const QString &description, QWidget *control,
                   QWidget *parent = nullptr);

    ThemeLabel *titleLabel() const { return m_title; }
    ThemeLabel *descriptionLabel() const { return m_description; }
    QWidget *control() const { return m_control; }

private:
    ThemeLabel *m_title = nullptr;
    ThemeLabel *m_description = nullptr;
    QWidget *m_control = nullptr;
};

} // namespace tallybird
