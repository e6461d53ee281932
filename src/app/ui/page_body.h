#pragma once

// The main window's body: one page at a time (a stack without transitions) with a small
// margin around it. Escape pressed inside the body, with no other key held and not an
// auto-repeat, emits hideRequested; widgets in the body that handle Escape themselves (the
// search field) accept it first and the body never sees it.

#include <QWidget>

class QStackedWidget;

namespace tallybird {

class PageBody : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMargin = 6;

    explicit PageBody(QWidget *parent = nullptr);

    QStackedWidget *stack() const { return m_stack; }

signals:
    void hideRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QStackedWidget *m_stack = nullptr;
};

} // namespace tallybird
