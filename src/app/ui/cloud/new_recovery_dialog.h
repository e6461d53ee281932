#pragma once

// Choosing a new way back into the encrypted sync space: a recovery key (made by the core and
// shown once) or a passphrase of the user's own, typed twice and at least 8 characters long.
// It only asks; the caller runs the action with passphrase() when it is accepted.

#include <QDialog>

class QPushButton;
class QRadioButton;

namespace tallybird {

class PasswordField;
class ThemeLabel;

class NewRecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NewRecoveryDialog(QWidget *parent = nullptr);

    // "" for a recovery key, else the passphrase (only when valid).
    QString passphrase() const;
    bool isValid() const;

    QRadioButton *keyChoice() const { return m_keyChoice; }
    QRadioButton *passphraseChoice() const { return m_passphraseChoice; }
    PasswordField *passphraseField() const { return m_first; }
    PasswordField *repeatField() const { return m_second; }
    ThemeLabel *problem() const { return m_problem; }
    QPushButton *createButton() const { return m_create; }

    void done(int result) override;

private:
    void update();

    QRadioButton *m_keyChoice = nullptr;
    QRadioButton *m_passphraseChoice = nullptr;
    QWidget *m_passphrasePart = nullptr;
    PasswordField *m_first = nullptr;
    PasswordField *m_second = nullptr;
    ThemeLabel *m_problem = nullptr;
    QPushButton *m_create = nullptr;
};

} // namespace tallybird
