#pragma once

// A heading inside a section: the title and, when given, a gap of 2 and a description; a gap
// of 12 below.

#include <QWidget>

namespace tallybird {

class ThemeLabel;

class SettingSubgroup : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDescriptionGap = 2;
    static constexpr int kBottomGap = 12;

    explicit SettingSubgroup(const QString &title, const QString &description = QString(),
                             QWidget *parent = nullptr);

    ThemeLabel *titleLabel() const { return m_title; }
    ThemeLabel *descriptionLabel() const { return m_description; } // null without description

private:
    ThemeLabel *m_title = nullptr;
    ThemeLabel *m_description = nullptr;
};

} // namespace tallybird
