/*
 * Lets the user choose between a generated recovery key and a passphrase typed twice, without
 * calling the cloud itself. update() runs at the end of the constructor and after each change of
 * choice or text; it sets the message under the fields and enables Create by isValid(). A click on
 * Create accepts the dialog, and the caller's accepted handler then takes the choice from
 * passphrase(). done() empties both fields once that handler has run, so passphrase() must be read
 * inside it, not later.
 */
#include "new_recovery_dialog.h"

#include "cloud_sync_manager.h"
#include "password_field.h"
#include "theme_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tallybird {

namespace {
constexpr int kFieldWidth = 320;
}

NewRecoveryDialog::NewRecoveryDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("newRecoveryDialog"));
    setWindowTitle(tr("New recovery key"));
    setWindowModality(Qt::WindowModal);

    auto *title = new ThemeLabel(tr("New recovery key"), Theme::TextStyle::titleMedium,
                                 &ColorScheme::onSurface, 600);
    auto *intro = new ThemeLabel(
        tr("It lets a device join the encrypted sync space without another device. It replaces "
           "the current recovery key or passphrase, which stops working."),
        Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    intro->setWordWrap(true);

    m_keyChoice = new QRadioButton(tr("A recovery key, made for you and shown once"));
    m_keyChoice->setObjectName(QStringLiteral("recovery_kind_key"));
    m_passphraseChoice = new QRadioButton(tr("A passphrase of your own"));
    m_passphraseChoice->setObjectName(QStringLiteral("recovery_kind_passphrase"));
    m_keyChoice->setChecked(true);

    m_first = new PasswordField(kFieldWidth);
    m_first->setObjectName(QStringLiteral("recovery_passphrase"));
    m_first->lineEdit()->setAccessibleName(tr("Passphrase"));
    m_first->lineEdit()->setPlaceholderText(
        tr("At least %1 characters").arg(CloudSyncManager::kMinPassphraseLength));
    m_second = new PasswordField(kFieldWidth);
    m_second->setObjectName(QStringLiteral("recovery_passphrase_repeat"));
    m_second->lineEdit()->setAccessibleName(tr("Repeat the passphrase"));
    m_second->lineEdit()->setPlaceholderText(tr("Repeat the passphrase"));
    for (PasswordField *f : {m_first, m_second})
        f->setFixedHeight(m_first->lineEdit()->sizeHint().height());

    m_problem = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_problem->setObjectName(QStringLiteral("recovery_passphrase_problem"));
    m_problem->setWordWrap(true);

    m_passphrasePart = new QWidget;
    auto *part = new QVBoxLayout(m_passphrasePart);
    part->setContentsMargins(26, 0, 0, 0);
    part->setSpacing(8);
    part->addWidget(m_first);
    part->addWidget(m_second);
    part->addWidget(m_problem);

    m_create = new QPushButton(tr("Create"));
    m_create->setObjectName(QStringLiteral("create_recovery"));
    m_create->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setAutoDefault(false);
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (isValid())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The two radio buttons share a parent and so exclude each other: a change of choice toggles
    // this one too, and one connection is enough.
    connect(m_keyChoice, &QRadioButton::toggled, this, &NewRecoveryDialog::update);
    for (PasswordField *f : {m_first, m_second})
        connect(f->lineEdit(), &QLineEdit::textChanged, this, &NewRecoveryDialog::update);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_create);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(intro);
    layout->addWidget(m_keyChoice);
    layout->addWidget(m_passphraseChoice);
    layout->addWidget(m_passphrasePart);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    update();
}

bool NewRecoveryDialog::isValid() const
{
    if (m_keyChoice->isChecked())
        return true;
    const QString first = m_first->lineEdit()->text();
    // size() counts UTF-16 units, so a character outside the basic plane counts as two. With a
    // minimum of 8, "abcdefg" typed twice fails and "abcdefgh" typed twice passes.
    return first.size() >= CloudSyncManager::kMinPassphraseLength &&
           first == m_second->lineEdit()->text();
}

// An empty result means that a key was chosen or that the passphrase is not valid. After a click
// on Create only the first can be true, because its handler checks isValid() before accept().
QString NewRecoveryDialog::passphrase() const
{
    return m_keyChoice->isChecked() || !isValid() ? QString() : m_first->lineEdit()->text();
}

void NewRecoveryDialog::update()
{
    const bool passphrase = m_passphraseChoice->isChecked();
    // The part is disabled, not cleared: going to the key and back keeps what was typed.
    m_passphrasePart->setEnabled(passphrase);
    const QString first = m_first->lineEdit()->text();
    const QString second = m_second->lineEdit()->text();
    QString problem;
    // One message at a time, length first: "abc" and "abd" give only the length message. A long
    // enough first field with an empty second shows no message, yet Create stays disabled by
    // isValid().
    if (passphrase && !first.isEmpty() && first.size() < CloudSyncManager::kMinPassphraseLength)
        problem = tr("The passphrase needs at least %1 characters.")
                      .arg(CloudSyncManager::kMinPassphraseLength);
    else if (passphrase && !second.isEmpty() && first != second)
        problem = tr("The two passphrases differ.");
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_create->setEnabled(isValid());
}

// The fields are used after the handlers return, so a handler may dispose of the dialog with
// deleteLater() but not with delete. A cancelled dialog is emptied the same way.
void NewRecoveryDialog::done(int result)
{
    // The caller reads passphrase() in its accepted handler, which runs inside done().
    QDialog::done(result);
    m_first->lineEdit()->clear();
    m_second->lineEdit()->clear();
}

} // namespace tallybird
