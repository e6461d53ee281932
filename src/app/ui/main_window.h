#pragma once

#include <QWidget>

class QLabel;

namespace tallybird {

// The top-level window: a title row and a body that the page shell fills.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Where the current page goes; empty until pages exist.
    QWidget *body() const { return m_body; }

private:
    QWidget *m_body = nullptr;
};

} // namespace tallybird
