#pragma once

#include <QWidget>

namespace tallybird {

// The top-level window the host shows and hides. It has no content until start-up has run the
// shell, which then fills it (setContent).
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content = nullptr;
};

} // namespace tallybird
