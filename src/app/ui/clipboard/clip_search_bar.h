#pragma once

// The floating search bar of the history list: a one-line field with the hint "Search" on a
// bar in the theme's highlight colour, laid over the bottom of the window. It only reports
// what happens in it; ClipListView decides what that means (send the query, close, hand the
// focus back).
//
// Every change of the field's value is reported once, with the whole text: typing, deleting,
// clearing, and also moving the cursor or the selection.

#include <QFrame>
#include <QLineEdit>

namespace tallybird {

class ClipSearchField : public QLineEdit
{
    Q_OBJECT

public:
    explicit ClipSearchField(QWidget *parent = nullptr);

signals:
    void exitRequested();     // Escape alone
    void completeRequested(); // Enter alone
    void focusLost();         // the field no longer holds the focus

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class ClipSearchBar : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kMargin = 12;
    static constexpr int kHeight = 44;

    explicit ClipSearchBar(QWidget *window);

    ClipSearchField *field() const { return m_field; }
    // Lays the bar over the bottom of its window and shows it.
    void showOverWindow();
    void restyle();

signals:
    void valueChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void onEdit();
    void onCursorOrSelection();

    struct FieldValue
    {
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool operator==(const FieldValue &) const = default;
    };

    ClipSearchField *m_field = nullptr;
    FieldValue m_lastValue;
};

} // namespace tallybird
