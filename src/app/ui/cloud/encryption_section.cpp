/*
 * Shows the state of the space's encryption and runs the user's actions on it through
 * CloudSyncManager. The fixed widgets are made once; update() derives from the manager's state
 * which parts are visible and what they say, and only the device rows are rebuilt. The actions are
 * coroutines that emit actionStarted, call the manager and wait for its outcome, after which some
 * open a dialog. They do not write the new state into the widgets: that arrives through
 * encryptionChanged and busyChanged. Removing a device and resetting ask for confirmation first,
 * and showDialog() keeps one dialog open at a time.
 */
#include "encryption_section.h"

#include "approve_device_dialog.h"
#include "cloud_sync_manager.h"
#include "cloud_texts.h"
#include "encryption_device_row.h"
#include "enter_recovery_dialog.h"
#include "labeled_setting.h"
#include "new_recovery_dialog.h"
#include "page_layout.h"
#include "recovery_key_dialog.h"
#include "section_card.h"
#include "setting_subgroup.h"
#include "theme.h"
#include "theme_label.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallybird {

namespace {

constexpr int kButtonGap = 8;
constexpr int kPartGap = 16;

// The margins belong to a wrapper widget, so hiding the returned widget removes the gap together
// with the content. update() relies on this when it hides a whole part.
QWidget *padded(QWidget *inner, int top, int bottom, int side = 0)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(side, top, side, bottom);
    layout->addWidget(inner);
    return w;
}

QPushButton *button(const QString &text, const QString &name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    // Set explicitly because the default focus policy of a button depends on the style; the tab
    // order built below needs buttons that accept Tab.
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(false);
    return b;
}

// Drawn as the page's primary action.
QPushButton *primaryButton(const QString &text, const QString &name)
{
    QPushButton *b = button(text, name);
    b->setDefault(true);
    return b;
}

// The label starts empty; its words come later from update() or setActionError(). Wrapping is on
// by default, and the join code turns it off again.
ThemeLabel *text(const QString &name, Theme::TextStyle style = Theme::TextStyle::bodyMedium,
                 ThemeLabel::ColorRole role = &ColorScheme::onSurface, int weight = -1)
{
    auto *label = new ThemeLabel(QString(), style, role, weight);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// The join code's frame: the raised surface colour, like the page's other boxes.
class CodeBox : public QFrame
{
public:
    // The colours are read at paint time, so a change of scheme needs only a repaint.
    // qOverload<>() picks the update() without arguments among QWidget's overloads.
    CodeBox() { connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &s = Theme::instance().scheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(s.outlineVariant, 1));
        p.setBrush(s.surfaceContainerHigh);
        // A 1 px pen is centred on its path, so the path is moved in by half a pixel to keep the
        // line whole and sharp. In a box 100 px wide it runs from 0.5 to 99.5 and covers the
        // outermost pixel columns 0 and 99.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// Builds the question but does not show it: the caller connects buttonClicked first and then
// passes the box to showDialog(). The box deletes itself when closed, so the caller must not keep
// the pointer beyond that.
QMessageBox *confirmation(QWidget *parent, const QString &name, const QString &title, const QString &question,
                          const QString &explanation, const QString &confirm)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(question);
    box->setInformativeText(explanation);
    QPushButton *yes = box->addButton(confirm, QMessageBox::DestructiveRole);
    yes->setObjectName(QStringLiteral("confirm"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so neither Enter nor Escape on a freshly
    // opened box carries out the destructive action.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // QMessageBox shrinks to the narrowest wrap it can; a spacer keeps the text readable.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

} // namespace

// The widgets must exist before update() and updateBusy() touch them. Both are called once by
// hand, because the signals only report later changes and the manager may already have a state or
// be busy.
EncryptionSection::EncryptionSection(CloudSyncManager &cloud, ClipboardWriter &clipboard, QWidget *parent)
    : QWidget(parent), m_cloud(cloud), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("encryption_section"));
    createWidgets();
    update();
    updateBusy();
    connect(&m_cloud, &CloudSyncManager::encryptionChanged, this, &EncryptionSection::update);
    connect(&m_cloud, &CloudSyncManager::busyChanged, this, &EncryptionSection::updateBusy);
}

// Splits exactly six characters into two groups, so "123456" becomes "123 456". Text of another
// length, the empty code included, is returned as it is.
QString EncryptionSection::groupedCode(const QString &code)
{
    return code.size() == 6 ? code.left(3) + QLatin1Char(' ') + code.mid(3) : code;
}

// False both before the manager has a state and when the status is off, the same two cases in
// which update() hides every part and clears the state texts.
bool EncryptionSection::hasContent() const
{
    const auto &state = m_cloud.encryption();
    return state && state->status != EncryptionStatus::off;
}

// This error is kept apart from m_lastError, which update() rewrites from the manager's state each
// time. The text set here survives those updates until the caller replaces it.
void EncryptionSection::setActionError(const QString &value)
{
    m_actionError->setShownText(value);
}

// Builds the parts for all statuses at once, whatever the current one is; update() then picks the
// visible ones. The widgets are created without a parent and get one as the layouts take them,
// ending with the card at the bottom.
void EncryptionSection::createWidgets()
{
    m_stateText = text(QStringLiteral("encryption_state"), Theme::TextStyle::titleSmall, &ColorScheme::onSurface, 600);
    m_stateDetail = text(QStringLiteral("encryption_state_detail"), Theme::TextStyle::bodyMedium,
                         &ColorScheme::onSurfaceVariant);

    // Plain: one action.
    m_turnOn = primaryButton(tr("Turn on encryption"), QStringLiteral("turn_on_encryption"));
    // The returned task is dropped here. A QCoro coroutine starts at once and runs on without its
    // task object, so the click handler returns at the first wait and the rest follows later.
    connect(m_turnOn, &QPushButton::clicked, this, [this] { turnOn(); });
    m_plainPart = padded(layoutRow({m_turnOn}, 0), kPartGap, 0);

    // On: recovery, then the devices.
    m_recoveryText = text(QStringLiteral("recovery_state"));
    m_createRecovery = primaryButton(tr("Create a recovery key"), QStringLiteral("create_recovery_key"));
    m_newRecovery = button(tr("New recovery key\u2026"), QStringLiteral("new_recovery_key"));
    // The empty string means that no passphrase was chosen; askNewRecovery() calls the same method
    // with what its dialog returns.
    connect(m_createRecovery, &QPushButton::clicked, this, [this] { createRecovery(QString()); });
    connect(m_newRecovery, &QPushButton::clicked, this, &EncryptionSection::askNewRecovery);
    // Starts empty; updateDeviceRows() fills this column through its layout.
    m_deviceList = layoutColumn({}, 0);
    m_onPart = padded(
        layoutColumn({new SettingSubgroup(tr("Recovery"),
                                          tr("A way back in without another device: a recovery key or "
                                             "a passphrase.")),
                      padded(layoutColumn({m_recoveryText,
                                           layoutRow({m_createRecovery, m_newRecovery}, kButtonGap)},
                                          10),
                             0, kPartGap + 4, LabeledSetting::kIndent),
                      new SettingSubgroup(tr("Devices"),
                                          tr("The devices that hold the key, and those waiting to be "
                                             "approved.")),
                      padded(m_deviceList, 0, 0, LabeledSetting::kIndent)},
                     0),
        kPartGap + 4, 0);

    // Waiting: the join under way, or how to start one; the recovery key.
    m_joinCode = text(QStringLiteral("join_code"), Theme::TextStyle::titleLarge, &ColorScheme::primary, 700);
    // A fixed-pitch font gives each digit the same width, so the two groups stay even whatever the
    // code is.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(40);
    digits.setWeight(QFont::Bold);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_joinCode->setFont(digits);
    // The grouped code contains a space, at which a wrapping label could break it over two lines.
    m_joinCode->setWordWrap(false);
    m_joinCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_joinCode->setAccessibleName(tr("Join code"));
    m_joinText = text(QStringLiteral("join_text"));
    m_codesMatch = primaryButton(tr("The codes match"), QStringLiteral("codes_match"));
    connect(m_codesMatch, &QPushButton::clicked, this, [this] { confirmCodes(); });
    m_joinBox = new CodeBox;
    m_joinBox->setObjectName(QStringLiteral("join_box"));
    auto *boxLayout = new QVBoxLayout(m_joinBox);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->setSpacing(10);
    boxLayout->addWidget(m_joinCode);
    boxLayout->addWidget(m_joinText);
    boxLayout->addWidget(layoutRow({m_codesMatch}, 0));
    m_joinHint = text(QStringLiteral("join_hint"));
    m_enterRecovery = button(tr("Enter recovery key\u2026"), QStringLiteral("enter_recovery_key"));
    connect(m_enterRecovery, &QPushButton::clicked, this, &EncryptionSection::askEnterRecovery);
    m_waitingPart = padded(layoutColumn({m_joinBox, m_joinHint}, 12), kPartGap, 0);

    // On and waiting: the way out of a space whose key is lost (and, waiting, the way in).
    m_reset = button(tr("Reset encryption\u2026"), QStringLiteral("reset_encryption"));
    connect(m_reset, &QPushButton::clicked, this, &EncryptionSection::askReset);
    // The recovery button sits here rather than in m_waitingPart so that it shares a line with
    // Reset. The row is also visible when encryption is on, so update() has to hide that button
    // separately.
    m_resetRow = padded(layoutRow({m_enterRecovery, m_reset}, kButtonGap), kPartGap, 0);

    m_lastError = text(QStringLiteral("encryption_error"), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_lastError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_actionError = text(QStringLiteral("encryption_action_error"), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_actionError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden by hand because update() never touches this label; the other texts are set by the
    // constructor's first update().
    m_actionError->setVisible(false);

    // The first link of the tab chain. updateDeviceRows() continues it from m_newRecovery through
    // the rows.
    QWidget::setTabOrder(m_createRecovery, m_newRecovery);

    m_card = new SectionCard(tr("End-to-end encryption"),
                             tr("What is synced can be read only on your devices, not by the storage "
                                "provider."),
                             {layoutColumn({m_stateText, m_stateDetail}, 4), m_plainPart, m_onPart, m_waitingPart,
                              m_resetRow, padded(layoutColumn({m_lastError, m_actionError}, 6), 10, 0)});
    m_card->setObjectName(QStringLiteral("encryption_card"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
}

// Hides QWidget::update() inside this class: a plain update() call here refreshes texts and
// visibility rather than scheduling a repaint. It can run at any time and in any status, since it
// sets each part's visibility anew instead of relying on the previous status.
void EncryptionSection::update()
{
    const std::optional<CloudEncryptionState> &state = m_cloud.encryption();
    // A missing state counts as off. Any other status therefore proves that state holds a value,
    // which is why the branches for on and waiting below read it without checking again.
    const EncryptionStatus status = state ? state->status : EncryptionStatus::off;
    m_plainPart->setVisible(status == EncryptionStatus::plain);
    m_onPart->setVisible(status == EncryptionStatus::on);
    m_waitingPart->setVisible(status == EncryptionStatus::waiting);
    m_resetRow->setVisible(status == EncryptionStatus::on || status == EncryptionStatus::waiting);
    m_enterRecovery->setVisible(status == EncryptionStatus::waiting);

    switch (status) {
    case EncryptionStatus::off:
        m_stateText->setShownText(QString());
        m_stateDetail->setShownText(QString());
        break;
    case EncryptionStatus::plain:
        m_stateText->setShownText(tr("This space is not encrypted"));
        m_stateDetail->setShownText(tr("The storage provider, and anyone who gets into the account, can read the "
                                  "synced history. With encryption on, only the devices you approve hold "
                                  "the key."));
        break;
    case EncryptionStatus::on:
        m_stateText->setShownText(tr("On \u2014 this device has the key"));
        m_stateDetail->setShownText(tr("Everything this device syncs is encrypted before it leaves it."));
        break;
    case EncryptionStatus::waiting:
        m_stateText->setShownText(tr("Waiting for approval"));
        m_stateDetail->setShownText(tr("This space is encrypted and this device has no key for it yet: nothing is "
                                  "synced here until another device approves it or the recovery key is "
                                  "entered."));
        break;
    }

    if (status == EncryptionStatus::on) {
        // 0 stands for no recovery yet, 1 for a key and 2 for a passphrase. With 0 the Create
        // button is shown, with 1 or 2 the New one, so the two are never visible together.
        const std::uint32_t recovery = state->recovery;
        m_recoveryText->setShownText(
                recovery == 1   ? tr("A recovery key is set.")
                : recovery == 2 ? tr("A recovery passphrase is set.")
                                : tr("There is no recovery key yet. Without one, the synced copy cannot be "
                                     "opened again if every device loses its key (each device keeps its "
                                     "own history)."));
        m_createRecovery->setVisible(recovery == 0);
        m_newRecovery->setVisible(recovery != 0);
        updateDeviceRows(state->devices);
    } else {
        // Outside the on status the rows are dropped, and m_shownDevices is emptied with them.
        // Coming back to on then builds the rows afresh.
        updateDeviceRows({});
    }

    if (status == EncryptionStatus::waiting) {
        const QString code = QString::fromStdString(state->joinCode);
        // The approving device's name is sealed in the space, which this device cannot read yet.
        const QString approver = QString::fromStdString(state->joinApproverName).trimmed();
        // The code decides between three views. Without a code only the hint shows; with an
        // unconfirmed code the box shows the digits, the instruction and the button; once
        // confirmed, the digits stay, because they are still needed on the other device, and only
        // the button goes.
        m_joinBox->setVisible(!code.isEmpty());
        m_joinCode->setText(groupedCode(code));
        QString joinText;
        if (code.isEmpty())
            joinText.clear();
        else if (state->joinConfirmed)
            joinText = approver.isEmpty()
                           ? tr("Confirmed. Finish the approval on the other device with these six digits.")
                           : tr("Confirmed. Finish the approval on %1 with these six digits.").arg(approver);
        else
            joinText = approver.isEmpty()
                           ? tr("A device of the space is approving this device. Type these six digits there, "
                                "then confirm here.")
                           : tr("%1 is approving this device. Type these six digits there, then confirm here.")
                                 .arg(approver);
        m_joinText->setShownText(joinText);
        m_codesMatch->setVisible(!code.isEmpty() && !state->joinConfirmed);
        m_joinHint->setShownText(code.isEmpty()
                                ? tr("To join, open the cloud page on a device that has the key and choose "
                                     "Approve next to this device. This device then shows six digits to type there.")
                                : QString());
        // This button serves both kinds of recovery, so its text follows the kind in use: 2 asks
        // for the passphrase, any other value for the key.
        m_enterRecovery->setText(state->recovery == 2 ? tr("Enter recovery passphrase\u2026")
                                                      : tr("Enter recovery key\u2026"));
    }

    m_lastError->setShownText(state ? QString::fromStdString(state->lastError) : QString());
    // updateDeviceRows() may have made new rows, whose buttons start out enabled. Without this
    // call they could be clicked while the manager is busy.
    updateBusy();
}

// Rebuilds all rows whenever the list differs in any entry or in its order, and leaves them alone
// otherwise. An update that concerns something else thus does not take the focus from a row's
// button.
void EncryptionSection::updateDeviceRows(const std::vector<EncryptionDevice> &devices)
{
    if (devices == m_shownDevices && m_deviceRows.size() == qsizetype(devices.size()))
        return;
    // The copy serves the comparison above and is also where approve() and askRemove() look up a
    // device's name.
    m_shownDevices = devices;
    // Deleting a row also takes it out of the layout and its buttons out of the tab chain, so only
    // the list of pointers is left to clear.
    qDeleteAll(m_deviceRows);
    m_deviceRows.clear();
    // The cast is unchecked and relies on layoutColumn() giving its widget a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(m_deviceList->layout());
    for (const EncryptionDevice &device : devices) {
        auto *row = new EncryptionDeviceRow(device);
        connect(row, &EncryptionDeviceRow::approveRequested, this, [this](const std::string &id) { approve(id); });
        connect(row, &EncryptionDeviceRow::removeRequested, this, &EncryptionSection::askRemove);
        layout->addWidget(row);
        m_deviceRows << row;
    }
    // Tab follows the rows down to the buttons under them (the rows are made after those).
    QWidget *previous = m_newRecovery;
    for (EncryptionDeviceRow *row : m_deviceRows)
        for (QPushButton *b : {row->approveButton(), row->removeButton()})
            if (b) {
                // Each button found is linked after the one before it. With one waiting and one
                // approved device the chain is New recovery, Approve, Remove, Enter recovery,
                // Reset; Tab skips those that are hidden at the moment.
                QWidget::setTabOrder(previous, b);
                previous = b;
            }
    QWidget::setTabOrder(previous, m_enterRecovery);
    QWidget::setTabOrder(m_enterRecovery, m_reset);
}

// Changes only whether buttons are enabled, never whether they are visible. Hidden buttons are
// included, so they are already in the right state when update() shows them.
void EncryptionSection::updateBusy()
{
    const bool idle = !m_cloud.busy();
    for (QPushButton *b : {m_turnOn, m_createRecovery, m_newRecovery, m_codesMatch, m_enterRecovery, m_reset})
        b->setEnabled(idle);
    for (EncryptionDeviceRow *row : m_deviceRows)
        row->setActionsEnabled(idle);
}

// The actions' tasks are named locals: GCC 12 may destroy a temporary inside a co_await
// expression twice.
void EncryptionSection::showDialog(QDialog *dialog)
{
    // Opening a dialog closes the one before it. The comparison keeps a dialog that is passed in a
    // second time from closing itself.
    if (m_dialog && m_dialog != dialog)
        m_dialog->close();
    m_dialog = dialog;
    // open() returns at once instead of running a nested event loop as exec() would. The result
    // must therefore come through signals or the dialog's own work, and the caller has to connect
    // them beforehand.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

void EncryptionSection::showRecoveryKey(const QString &key)
{
    auto *dialog = new RecoveryKeyDialog(key, m_clipboard, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showDialog(dialog);
}

// The section may be destroyed while the manager works, so after the wait nothing may be touched
// through this until self has been checked. A failed outcome opens nothing here.
QCoro::Task<void> EncryptionSection::turnOn()
{
    QPointer self(this);
    // Emitted before the manager is called, so that a listener knows where the action started by
    // the time a failure can be reported.
    emit actionStarted();
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.enableEncryption();
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    if (self && outcome.ok() && !outcome.recoveryKey.isEmpty())
        self->showRecoveryKey(outcome.recoveryKey);
}

// The passphrase is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could outlive the caller's string. The dialog opens only if the outcome carries a key.
QCoro::Task<void> EncryptionSection::createRecovery(QString passphrase)
{
    QPointer self(this);
    emit actionStarted();
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.createRecoveryKey(std::move(passphrase));
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    if (self && outcome.ok() && !outcome.recoveryKey.isEmpty())
        self->showRecoveryKey(outcome.recoveryKey);
}

void EncryptionSection::askNewRecovery()
{
    auto *dialog = new NewRecoveryDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // WA_DeleteOnClose deletes through deleteLater(), so the dialog still exists while accepted is
    // handled and its passphrase can be read. When the dialog is cancelled, nothing is called.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { createRecovery(dialog->passphrase()); });
    showDialog(dialog);
}

void EncryptionSection::askEnterRecovery()
{
    const auto &state = m_cloud.encryption();
    // The dialog is handed the manager itself, so the action is announced as the dialog opens and
    // not when the user submits something.
    emit actionStarted();
    auto *dialog = new EnterRecoveryDialog(m_cloud, state ? state->recovery : 0, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showDialog(dialog);
}

// The id is taken by value: it comes from a row's own record, and an update during the wait may
// delete that row.
QCoro::Task<void> EncryptionSection::approve(std::string clientId)
{
    QPointer self(this);
    // The name is looked up before the wait, while the device is still in the shown list. If it is
    // not found, the id stands in for the name.
    QString name = QString::fromStdString(clientId);
    for (const EncryptionDevice &d : m_shownDevices)
        if (d.clientId == clientId)
            name = displayName(d);
    emit actionStarted();
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running =
        m_cloud.startDeviceApproval(QString::fromStdString(clientId));
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    // self is tested first, since everything after this line needs the section alive. The digits
    // dialog makes sense only once the approval has really started.
    if (!self || !outcome.ok())
        co_return;
    auto *dialog = new ApproveDeviceDialog(m_cloud, clientId, name, self);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    self->showDialog(dialog);
}

void EncryptionSection::askRemove(const std::string &clientId)
{
    QString name = QString::fromStdString(clientId);
    for (const EncryptionDevice &d : m_shownDevices)
        if (d.clientId == clientId)
            name = displayName(d);
    QMessageBox *box = confirmation(
        this, QStringLiteral("removeDeviceDialog"), tr("Remove device"),
        tr("Remove %1 from the encrypted space?").arg(name),
        tr("The other devices get a new key, so %1 cannot read what is synced from now on. What it "
           "already downloaded stays on it.")
            .arg(name),
        tr("Remove"));
    // The lambda captures the id by copy, because the row that sent it may be replaced while the
    // question is open. Cancel is compared by button, so any other click counts as consent; a
    // further button in confirmation() would need its own check here.
    connect(box, &QMessageBox::buttonClicked, this, [this, box, clientId](QAbstractButton *clicked) {
        if (clicked == box->button(QMessageBox::Cancel))
            return;
        remove(clientId);
    });
    showDialog(box);
}

// Needs no QPointer, unlike the actions that show a key: nothing uses the section after the wait.
QCoro::Task<void> EncryptionSection::remove(std::string clientId)
{
    emit actionStarted();
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.removeDevice(QString::fromStdString(clientId));
    co_await running; // a failure shows in the section
}

void EncryptionSection::askReset()
{
    QMessageBox *box = confirmation(
        this, QStringLiteral("resetEncryptionDialog"), tr("Reset encryption"), tr("Reset encryption?"),
        tr("This makes a new key for the space. Every other device has to be approved again, the "
           "current recovery key stops working, and every device uploads its history again. Use it "
           "when no device has the key any more."),
        tr("Reset"));
    // Nothing reaches the manager until the user confirms; as in askRemove(), every button but
    // Cancel goes on to the action.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton *clicked) {
        if (clicked == box->button(QMessageBox::Cancel))
            return;
        reset();
    });
    showDialog(box);
}

// As with turnOn(), the outcome may carry a recovery key. It is shown right away, since the one
// the user had kept stops working with the reset.
QCoro::Task<void> EncryptionSection::reset()
{
    QPointer self(this);
    emit actionStarted();
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.resetEncryption();
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    if (self && outcome.ok() && !outcome.recoveryKey.isEmpty())
        self->showRecoveryKey(outcome.recoveryKey);
}

QCoro::Task<void> EncryptionSection::confirmCodes()
{
    const auto &state = m_cloud.encryption();
    // The state may have changed since the button was drawn. Without a code there is nothing to
    // confirm, and the method returns before actionStarted, so no action is announced that never
    // runs.
    if (!state || state->joinCode.empty())
        co_return;
    emit actionStarted();
    // Sends the code from the state, not the label's text, which groupedCode() has split with a
    // space. The button disappears when update() next finds joinConfirmed set.
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.confirmJoin(QString::fromStdString(state->joinCode));
    co_await running;
}

} // namespace tallybird
