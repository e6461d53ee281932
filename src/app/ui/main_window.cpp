#include "main_window.h"

#include "app_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallybird {

namespace {
constexpr QSize kDefaultSize(420, 640);
constexpr int kTitleIconSize = 20;
} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_StyledBackground); // let the style sheet paint this subclass
    setWindowTitle(QStringLiteral("Tallybird"));
    setWindowIcon(appIcon());
    resize(kDefaultSize);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    auto *icon = new QLabel(titleBar);
    icon->setPixmap(appIcon().pixmap(kTitleIconSize, kTitleIconSize));
    auto *title = new QLabel(QStringLiteral("Tallybird"), titleBar);
    title->setObjectName(QStringLiteral("titleLabel"));

    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(14, 10, 14, 10);
    titleLayout->setSpacing(8);
    titleLayout->addWidget(icon);
    titleLayout->addWidget(title);
    titleLayout->addStretch();

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(m_body, 1);

    // A neutral look until the theme service takes over styling.
    setStyleSheet(
        QStringLiteral("#mainWindow { background: #f6f7f8; }"
                       "#titleBar { background: #ffffff; border-bottom: 1px solid #e3e6e8; }"
                       "#titleLabel { color: #1f2a30; font-size: 15px; font-weight: 600; }"));
}

} // namespace tallybird
