#pragma once

// The recovery key of the encrypted sync space, shown once after it was made: the key in a
// selectable monospace field, the warning that it is not shown again, a Copy button that puts
// it on the clipboard marked as a secret (so that clipboard histories do not keep it) and
// "I have saved it", the only way out. Closing forgets the text.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tallybird {

class ClipboardWriter;
class ThemeLabel;

class RecoveryKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // `clipboard` must outlive the dialog.
    RecoveryKeyDialog(const QString &key, ClipboardWriter &clipboard, QWidget *parent = nullptr);

    QLineEdit *keyField() const { return m_key; }
    ThemeLabel *warning() const { return m_warning; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *savedButton() const { return m_saved; }
    ThemeLabel *copyError() const { return m_copyError; }

    void reject() override; // Escape and the close button: the key must be acknowledged
    void done(int result) override;

private:
    void copy();

    ClipboardWriter &m_clipboard;
    QLineEdit *m_key = nullptr;
    ThemeLabel *m_warning = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_saved = nullptr;
    ThemeLabel *m_copyError = nullptr;
};

} // namespace tallybird
