#pragma once

// A titled section of a settings-style page (no box, no shadow): a header with the title over
// the subtitle and an optional trailing element at its right, a gap of 10, a divider, a gap of
// 10, then the body elements stacked and indented by 10 at both ends.

#include <QList>
#include <QWidget>

namespace tallybird {

class ThemeLabel;

class SectionCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderGap = 10;
    static constexpr int kBodyIndent = 10;
    static constexpr int kTitleGap = 4;
    static constexpr int kTrailingGap = 12;

    SectionCard(const QString &title, const QString &subtitle, const QList<QWidget *> &body,
                QWidget *trailing = nullptr, QWidget *parent = nullptr);

    ThemeLabel *titleLabel() const { return m_title; }
    ThemeLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *divider() const { return m_divider; }
    QWidget *body() const { return m_body; }
    QWidget *trailing() const { return m_trailing; }

private:
    ThemeLabel *m_title = nullptr;
    ThemeLabel *m_subtitle = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_trailing = nullptr;
};

} // namespace tallybird
