/*
 * Builds the cloud page and keeps it in step with a CloudSyncManager. The constructor creates all
 * cards once, fills them through updateAll, then ties each manager signal to the update methods
 * whose parts it touches. Those methods read the manager's state anew and mix it with what the
 * page itself holds: the chosen provider, a dragged interval, the edited mark of the device name
 * and the place for errors. A user action sets that place, then calls the manager, and the outcome
 * comes back through signals or a resumed coroutine. Hiding the page raises a session number, so a
 * coroutine begun in an earlier visit leaves the new one alone.
 */
#include "cloud_widget.h"

#include "busy_indicator.h"
#include "cloud_icons.h"
#include "cloud_rows.h"
#include "cloud_sync_manager.h"
#include "cloud_texts.h"
#include "clipboard_writer.h"
#include "encryption_section.h"
#include "core_lib_errors.h"
#include "labeled_setting.h"
#include "page_layout.h"
#include "page_shell.h"
#include "password_field.h"
#include "section_card.h"
#include "setting_subgroup.h"
#include "theme.h"
#include "theme_label.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallybird {

namespace {

// Used as the endpoint field's placeholder and in its help text, not as a default: with nothing
// typed, the manager is handed an empty endpoint.
const QString kExampleEndpoint = QStringLiteral("https://cloud.example.com/remote.php/dav/files/user");
constexpr int kFieldWidth = 360;
constexpr int kSliderWidth = 260; // as on the preferences page: fits the default window
constexpr int kSettingGap = 20;
constexpr int kButtonGap = 8;

// Status row labels, top to bottom (translated where the rows are made).
const char *const kStatusLabels[] = {
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "Provider"),
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "Sync state"),
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "Last sync"),
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "Client ID"),
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "User ID"),
    QT_TRANSLATE_NOOP("tallybird::CloudWidget", "Interval"),
};

// A free function has no tr(), so the class's translation context is named here. The range is part
// of the sentence and does not follow kMinInterval and kMaxInterval; a change of those has to be
// repeated in this text.
QString intervalTextFor(int seconds)
{
    return QCoreApplication::translate("tallybird::CloudWidget",
                                       "Current value: %1 seconds. Valid range: 5 to 60.")
        .arg(seconds);
}

// An empty id stands both for a state without an id and for no state at all, since updateStatus
// passes an empty string in that case.
QString orNotAssigned(const std::string &value)
{
    return value.empty() ? QCoreApplication::translate("tallybird::CloudWidget", "Not assigned yet")
                         : QString::fromStdString(value);
}

// `inner` with empty space around it.
QWidget *padded(QWidget *inner, int top, int bottom, int side = 0)
{
    // The layout makes `inner` a child of the wrapper. Hiding `inner` alone would leave the
    // wrapper's margins on the page, so a part that must vanish together with its gap is hidden
    // through the wrapper, as with m_devicesBlock and m_intervalErrorRow.
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(side, top, side, bottom);
    layout->addWidget(inner);
    return w;
}

// The gap goes below the setting, so settings stacked in a column with spacing 0 stand 20 apart.
QWidget *spacedSetting(QWidget *setting)
{
    return padded(setting, 0, kSettingGap);
}

// A wrapping message in the error or the primary colour, hidden while empty.
ThemeLabel *messageLabel(ThemeLabel::ColorRole role, const QString &name)
{
    auto *label = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, role);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setVisible(false);
    return label;
}

QPushButton *button(const QString &text, const QString &name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);
    // Without this, a button placed inside a QDialog would become a target for the Enter key.
    b->setAutoDefault(false);
    return b;
}

// A framed box on the raised surface colour.
class FramedBox : public QFrame
{
public:
    FramedBox()
    {
        // The colours are read while painting, so a repaint is all a scheme change needs.
        // QWidget::update has several overloads; qOverload picks the one without arguments.
        connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &s = Theme::instance().scheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(s.outlineVariant, 1));
        p.setBrush(s.surfaceContainerHigh);
        // A pen of width 1 is centred on its path, so the path is moved in by half a pixel. In a
        // box 100 wide it runs from 0.5 to 99.5 and the line fills the pixels 0 to 1 and 99 to
        // 100, instead of being cut in half at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// A text field that takes `preferred` width when there is room and shrinks in narrow windows.
class TextField : public QLineEdit
{
public:
    explicit TextField(int preferred) : m_preferred(preferred) {}
    // Replaces the preferred width alone. The minimum size hint stays that of QLineEdit, which is
    // what lets a layout make the field narrower than `preferred`.
    QSize sizeHint() const override { return {m_preferred, QLineEdit::sizeHint().height()}; }

private:
    int m_preferred;
};

} // namespace

// The order here is the order of the chooser's entries: Dropbox is 0, Google Drive 1, WebDAV 2.
// onProviderChosen turns an index into a provider with this list and updateProvider goes the other
// way with indexOf, so the chooser must be filled from it unsorted.
const QList<CloudProvider> &CloudWidget::offeredProviders()
{
    static const QList<CloudProvider> providers = {CloudProvider::dropbox, CloudProvider::gdrive,
                                                   CloudProvider::webdav};
    return providers;
}

CloudWidget::CloudWidget(CloudSyncManager &cloud, ClipboardWriter *clipboard, QWidget *parent)
    : QWidget(parent), m_cloud(cloud), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("cloudPage"));
    // With no writer passed in, the page makes and owns one. A writer that was passed stays the
    // caller's and has to outlive the page. This must come before createWidgets, which
    // dereferences m_clipboard for the encryption section.
    if (!m_clipboard) {
        m_ownClipboard = createSystemClipboardWriter();
        m_clipboard = m_ownClipboard.get();
    }
    // The widgets must exist before the first update and before a signal can arrive, because the
    // update methods use them without a null check.
    createWidgets();
    updateAll();

    // A new status touches nearly every part; the others touch one each.
    connect(&m_cloud, &CloudSyncManager::stateChanged, this, [this] {
        // Two orders matter here: updateEncryption before updateMessages, which asks whether the
        // encryption block is hidden, and updateProvider before updateBusy, which may give the
        // focus back to a control if it is still shown.
        updateStatus();
        updateInterval();
        updateDevices();
        updateEncryption();
        updateProvider();
        updateBusy();
        updateMessages();
    });
    connect(&m_cloud, &CloudSyncManager::knownClientsChanged, this, &CloudWidget::updateDevices);
    // A change here can show or hide the encryption block, and with it the place where a failed
    // action's text belongs, so the messages are placed again.
    connect(&m_cloud, &CloudSyncManager::encryptionChanged, this, [this] {
        updateEncryption();
        updateMessages();
    });
    connect(&m_cloud, &CloudSyncManager::busyChanged, this, &CloudWidget::updateBusy);
    connect(&m_cloud, &CloudSyncManager::messagesChanged, this, &CloudWidget::updateMessages);
}

// The section's dialogs are its children: they go before the clipboard they may write to.
CloudWidget::~CloudWidget()
{
    // Members are destroyed before the QWidget base deletes its children. Left to the base, the
    // section would still be alive after m_ownClipboard, which it was given by reference, had
    // gone.
    delete m_encryptionBlock;
}

StatusRow *CloudWidget::statusRow(const QString &label) const
{
    // The search goes by translated text. updateStatus and updateInterval pass the same source
    // strings as kStatusLabels and use the result unchecked, so a label must be changed in both
    // places.
    for (StatusRow *r : m_statusRows)
        if (r->label() == label)
            return r;
    return nullptr;
}

QLabel *CloudWidget::intervalValueLabel() const
{
    return m_intervalValue;
}

QLabel *CloudWidget::connectedText() const
{
    return m_connectedText;
}

void CloudWidget::createWidgets()
{
    QWidget *status = createStatusCard();
    QWidget *device = createDeviceCard();
    QWidget *interval = createIntervalCard();

    // The devices card comes and goes with its gap, so the sections stay 48 apart either way.
    m_devicesBlock = padded(createDevicesCard(), 0, PageShell::kSectionGap);
    m_devicesBlock->setVisible(false);
    m_encryption = new EncryptionSection(m_cloud, *m_clipboard);
    // The section announces an action before its outcome is known. Moving the error place at this
    // point sends a failure into the section, and the update at once takes a text still held by
    // the manager away from its former place.
    connect(m_encryption, &EncryptionSection::actionStarted, this, [this] {
        m_errorPlace = ErrorPlace::encryption;
        updateMessages();
    });
    m_encryptionBlock = padded(m_encryption, 0, PageShell::kSectionGap);
    m_encryptionBlock->setVisible(false);
    // The spacing is 0 because the two blocks that can be hidden carry their gap below themselves.
    // The provider card comes last and needs none.
    auto *tail = layoutColumn({m_devicesBlock, m_encryptionBlock, createProviderCard()}, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageShell({status, device, interval, tail}));

    // Both calls touch controls from several cards, so they have to wait until the last card is
    // made.
    orderTabs();
    restyleIcons();
    connect(&Theme::instance(), &Theme::schemeChanged, this, &CloudWidget::restyleIcons);
}

QWidget *CloudWidget::createStatusCard()
{
    QList<QWidget *> body;
    for (const char *label : kStatusLabels) {
        // The labels are marked for translation in the table but stored untranslated; this call is
        // where the translation is looked up.
        auto *r = new StatusRow(tr(label));
        m_statusRows << r;
        body << r;
    }
    m_statusError = messageLabel(&ColorScheme::error, QStringLiteral("status_error"));
    body << padded(m_statusError, 6, 0);
    m_secretsNotice = messageLabel(&ColorScheme::onSurfaceVariant, QStringLiteral("secrets_notice"));
    body << padded(m_secretsNotice, 6, 0);

    m_refresh = button(tr("Refresh status"), QStringLiteral("refresh_status"));
    m_disconnect = button(tr("Disconnect"), QStringLiteral("disconnect"));
    // The place is set before the call, so a failed refresh is reported under the interval even
    // when the previous action was a login.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        m_errorPlace = ErrorPlace::interval;
        updateMessages();
        m_cloud.refreshState();
    });
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        m_errorPlace = ErrorPlace::interval;
        updateMessages();
        m_cloud.disconnect();
    });
    body << padded(layoutRow({m_refresh, m_disconnect}, kButtonGap), 12, 0);

    return new SectionCard(tr("Current Status"), tr("Connection state and sync schedule."), body);
}

QWidget *CloudWidget::createDeviceCard()
{
    m_deviceName = new TextField(kFieldWidth);
    m_deviceName->setObjectName(QStringLiteral("device_name"));
    m_deviceName->setAccessibleName(tr("Device name"));
    m_deviceName->setPlaceholderText(tr("e.g. Work Laptop"));
    // textEdited comes from the user's typing and not from setText or clear, so loading the stored
    // name or emptying the page does not mark the name as edited.
    connect(m_deviceName, &QLineEdit::textEdited, this, [this] {
        if (!m_deviceNameDirty) {
            m_deviceNameDirty = true;
            updateSaveName();
        }
    });
    // Enter does what the button does, and like the button it does nothing while the name is
    // unedited.
    connect(m_deviceName, &QLineEdit::returnPressed, this, [this] {
        if (m_deviceNameDirty)
            saveName();
    });

    m_saveName = button(tr("Save name"), QStringLiteral("save_name"));
    connect(m_saveName, &QPushButton::clicked, this, [this] { saveName(); });

    return new SectionCard(
        tr("This Device"), tr("Local name used to identify this machine to other devices."),
        {spacedSetting(new LabeledSetting(tr("Device name"),
                                          tr("A human-readable label for this device. Shared with "
                                             "other devices during cloud sync."),
                                          m_deviceName)),
         padded(layoutRow({m_saveName}, 0), 0, 0, LabeledSetting::kIndent)});
}

QWidget *CloudWidget::createIntervalCard()
{
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("interval_slider"));
    m_slider->setAccessibleName(tr("Cloud polling cadence"));
    m_slider->setRange(kMinInterval, kMaxInterval); // 55 steps of one second
    m_slider->setSingleStep(1);
    m_slider->setPageStep(5);
    m_slider->setFixedWidth(kSliderWidth);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    m_intervalValue = new ThemeLabel(QString(), Theme::TextStyle::labelLarge, &ColorScheme::onSurface, 600);
    // Room for the widest text is reserved up front, so the label does not change its width, for
    // example when going from 9 s to 10 s.
    m_intervalValue->setMinimumWidth(
        QFontMetrics(m_intervalValue->font()).horizontalAdvance(tr("%1 s").arg(60)));
    m_intervalText = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_intervalText->setWordWrap(true);
    m_intervalError = messageLabel(&ColorScheme::error, QStringLiteral("interval_error"));

    // A mouse drag reports each move, which changes the shown value, and its release, which saves
    // once. Dragging from 10 to 25 thus updates the texts along the way and calls saveInterval a
    // single time, with 25.
    connect(m_slider, &QSlider::sliderMoved, this, &CloudWidget::onIntervalDragged);
    connect(m_slider, &QSlider::sliderReleased, this, &CloudWidget::onIntervalDragEnded);
    // Keyboard steps and clicks on the track end at once, like a drag that was let go.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        // Two kinds of change are left out: those updateInterval makes itself, which would
        // otherwise be saved back to the manager as if the user had chosen them, and those during
        // a drag, which the two connections above deal with.
        if (m_updatingSlider || m_slider->isSliderDown())
            return;
        onIntervalDragged(v);
        onIntervalDragEnded();
    });

    m_busyIndicator = new BusyIndicator;
    m_busyIndicator->setObjectName(QStringLiteral("cloud_busy_indicator"));
    m_busyIndicator->setVisible(false);

    // The error spans the card under the setting: inside the setting's control it would get
    // the slider's width and be cut off after a line.
    m_intervalErrorRow = padded(m_intervalError, 6, 0, LabeledSetting::kIndent);
    m_intervalErrorRow->setVisible(false);
    return new SectionCard(
        tr("Sync Interval"), tr("Background sync cadence."),
        {spacedSetting(layoutColumn(
            {new LabeledSetting(
                 tr("Cloud polling cadence"),
                 tr("Tallybird checks for remote updates and pushes local changes on this rhythm. "
                    "Default: 10 seconds."),
                 layoutColumn({layoutRow({m_slider, m_intervalValue}, 12), m_intervalText}, 6)),
             m_intervalErrorRow},
            0))},
        m_busyIndicator);
}

QWidget *CloudWidget::createDevicesCard()
{
    // Starts empty; updateClientRows fills it. That method casts the column's layout to
    // QVBoxLayout, so the list has to remain a vertical column.
    m_clientList = layoutColumn({}, 0);
    m_devicesCard =
        new SectionCard(tr("Connected Devices"),
                        tr("All devices seen in the shared .configuration.json."), {m_clientList});
    m_devicesCard->setObjectName(QStringLiteral("devices_card"));
    return m_devicesCard;
}

QWidget *CloudWidget::createProviderCard()
{
    // Connected: one framed text.
    m_connectedBox = new FramedBox;
    // This box and m_connectForm are both built once and both sit in the card. updateProvider
    // shows one of them, depending on the connection, so typed texts are not lost by switching
    // between them.
    m_connectedBox->setObjectName(QStringLiteral("connected_box"));
    m_connectedText = new ThemeLabel(QString(), Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    m_connectedText->setWordWrap(true);
    auto *boxLayout = new QVBoxLayout(m_connectedBox);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    boxLayout->addWidget(m_connectedText);

    // Not connected: the chooser, then the WebDAV fields or the OAuth note, messages, buttons.
    m_chooser = new QComboBox;
    m_chooser->setObjectName(QStringLiteral("provider_chooser"));
    m_chooser->setAccessibleName(tr("Provider"));
    m_chooser->setFocusPolicy(Qt::StrongFocus);
    for (CloudProvider p : offeredProviders())
        m_chooser->addItem(providerLabel(p), int(p));
    m_chooser->setMinimumWidth(200);
    // activated is sent for a choice by the user, not for setCurrentIndex, so updateProvider can
    // set the index without calling this slot again.
    connect(m_chooser, &QComboBox::activated, this, &CloudWidget::onProviderChosen);

    m_endpoint = new TextField(kFieldWidth);
    m_endpoint->setObjectName(QStringLiteral("webdav_endpoint"));
    m_endpoint->setAccessibleName(tr("Endpoint"));
    m_endpoint->setPlaceholderText(kExampleEndpoint);
    m_endpoint->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_username = new TextField(kFieldWidth);
    m_username->setObjectName(QStringLiteral("webdav_username"));
    m_username->setAccessibleName(tr("Username"));
    m_username->setPlaceholderText(tr("Optional"));
    m_username->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_password = new PasswordField(kFieldWidth);
    m_password->setObjectName(QStringLiteral("webdav_password"));
    m_password->lineEdit()->setObjectName(QStringLiteral("webdav_password_field"));
    m_password->lineEdit()->setAccessibleName(tr("Password"));
    m_password->lineEdit()->setPlaceholderText(tr("Optional"));
    // The minimum widths of the composite field and of its inner line edit are both lifted, so it
    // can shrink in a narrow window like the two fields above it. The fixed height is taken from
    // the endpoint field to make the rows match.
    m_password->setMinimumWidth(0);
    m_password->setFixedHeight(m_endpoint->sizeHint().height());
    m_password->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_password->lineEdit()->setMinimumWidth(0);
    for (QLineEdit *field : {m_endpoint, m_username, m_password->lineEdit()})
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // The key press does not pass through the main button, so that button's disabled state
            // would not stop it; this check keeps a second sign-in from starting during a running
            // action.
            if (!m_cloud.busy())
                onMainButton();
        });

    m_webdavPart = layoutColumn(
        {new SettingSubgroup(tr("Connection"),
                             tr("WebDAV server address and optional login credentials.")),
         spacedSetting(new LabeledSetting(
             tr("Endpoint"),
             tr("Base URL of the WebDAV server, for example %1.").arg(kExampleEndpoint),
             m_endpoint)),
         spacedSetting(new LabeledSetting(
             tr("Username"), tr("Optional username for basic or digest WebDAV authentication."),
             m_username)),
         spacedSetting(new LabeledSetting(
             tr("Password"),
             tr("Optional password used together with the username for WebDAV login."),
             m_password))},
        0);

    m_oauthText = new ThemeLabel(QString(), Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    m_oauthText->setObjectName(QStringLiteral("oauth_text"));
    m_oauthText->setWordWrap(true);
    m_oauthPart =
        layoutColumn({new SettingSubgroup(tr("Authorization"),
                                          tr("Tallybird will open the provider login page in your "
                                             "browser.")),
                      padded(m_oauthText, 0, kSettingGap, LabeledSetting::kIndent)},
                     0);

    m_providerError = messageLabel(&ColorScheme::error, QStringLiteral("provider_error"));
    m_providerStatus = messageLabel(&ColorScheme::primary, QStringLiteral("provider_status"));

    m_test = button(tr("Test connection"), QStringLiteral("test_connection"));
    m_main = button(tr("Login"), QStringLiteral("connect"));
    m_main->setDefault(true); // drawn as the page's primary action
    connect(m_test, &QPushButton::clicked, this, &CloudWidget::onTestConnection);
    connect(m_main, &QPushButton::clicked, this, &CloudWidget::onMainButton);

    // The WebDAV fields and the OAuth note are both in the column, and updateProvider shows the
    // one that fits the chosen provider. The wrappers' own padding makes the gaps, hence spacing
    // 0.
    m_connectForm = layoutColumn(
        {new SettingSubgroup(
             tr("Connection"),
             tr("Choose a cloud provider. OAuth providers sign in with the app registration "
                "set up for Tallybird on this computer.")),
         spacedSetting(new LabeledSetting(
             tr("Provider"), tr("Choose the cloud backend that Tallybird should sync against."),
             m_chooser)),
         m_webdavPart, m_oauthPart,
         padded(layoutColumn({m_providerError, m_providerStatus}, 6), 0, 0,
                LabeledSetting::kIndent),
         padded(layoutRow({m_test, m_main}, kButtonGap), 12, 0, LabeledSetting::kIndent)},
        0);

    m_providerCard = new SectionCard(tr("Connect Provider"),
                                     tr("Connect Dropbox or configure a WebDAV endpoint."),
                                     {m_connectedBox, m_connectForm});
    m_providerCard->setObjectName(QStringLiteral("provider_card"));
    return m_providerCard;
}

// Top to bottom, the way the page reads.
void CloudWidget::orderTabs()
{
    // Controls that are hidden or disabled can stay in the list, because Qt skips them when the
    // focus moves. One chain therefore serves the connected and the unconnected page and all
    // providers.
    const QList<QWidget *> chain = {m_refresh,  m_disconnect, m_deviceName, m_saveName,
                                    m_slider,   m_chooser,    m_endpoint,   m_username,
                                    m_password->lineEdit(),   m_password->eyeButton(),
                                    m_test,     m_main};
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CloudWidget::restyleIcons()
{
    // An icon is made in fixed colours, so a new scheme needs new icons. The main button takes
    // onPrimary because it is drawn as the primary action.
    const ColorScheme &s = Theme::instance().scheme();
    const QColor normal = s.onSurfaceVariant;
    m_refresh->setIcon(cloudIcon(CloudIcon::refresh, normal, s.disabled));
    m_disconnect->setIcon(cloudIcon(CloudIcon::unlink, normal, s.disabled));
    m_saveName->setIcon(cloudIcon(CloudIcon::save, normal, s.disabled));
    m_test->setIcon(cloudIcon(CloudIcon::signal, normal, s.disabled));
    m_main->setIcon(cloudIcon(m_selectedProvider == CloudProvider::webdav ? CloudIcon::link : CloudIcon::login,
                              s.onPrimary, s.disabled));
}

int CloudWidget::interval() const
{
    // The dragged value outlives the drag itself: saveInterval clears it after the manager has
    // answered. With 10 stored and 25 chosen, the page goes on showing 25 during the save instead
    // of jumping back to 10.
    if (m_dragInterval)
        return *m_dragInterval;
    const auto &state = m_cloud.state();
    return state ? int(state->syncIntervalSeconds) : kDefaultInterval;
}

void CloudWidget::updateAll()
{
    // Keeps the order the stateChanged handler needs: encryption before messages, provider before
    // busy.
    updateStatus();
    updateSaveName();
    updateInterval();
    updateDevices();
    updateEncryption();
    updateProvider();
    updateBusy();
    updateMessages();
}

void CloudWidget::updateStatus()
{
    // Before the first state arrives the optional is empty. That reads as not connected and idle,
    // the 0 given to formatLastSync yields "Never", and the error text is empty.
    const std::optional<CloudSyncState> &state = m_cloud.state();
    const bool connected = state && state->connected;
    statusRow(tr("Provider"))
        ->setValue(connected ? providerLabelFromName(QString::fromStdString(state->provider))
                             : tr("Not connected"));
    statusRow(tr("Sync state"))->setValue(state && state->syncing ? tr("Syncing...") : tr("Idle"));
    statusRow(tr("Last sync"))->setValue(formatLastSync(state ? state->lastSyncAt : 0));
    statusRow(tr("Client ID"))->setValue(orNotAssigned(state ? state->clientId : std::string()));
    statusRow(tr("User ID"))->setValue(orNotAssigned(state ? state->userId : std::string()));
    m_statusError->setShownText(state ? QString::fromStdString(state->lastError) : QString());
    m_secretsNotice->setShownText(
                state && state->secretsUnprotected
                    ? tr("Your sync credentials are not protected by a keyring: no keyring answered in this "
                         "session, so the key that seals them is kept in an owner-only file in the data folder.")
                    : QString());
}

void CloudWidget::updateSaveName()
{
    m_saveName->setEnabled(m_deviceNameDirty);
}

// The interval shown in the status card and on the slider: the one being dragged, else the
// manager's.
void CloudWidget::updateInterval()
{
    const int seconds = interval();
    statusRow(tr("Interval"))->setValue(tr("%1 seconds").arg(seconds));
    // Setting the value during a drag would pull the handle from under the mouse. The flag makes
    // the valueChanged handler ignore this change. The value is bounded for the slider alone: with
    // a range of 5 to 60, a stored 90 puts the handle at the end while the texts still say 90.
    if (!m_slider->isSliderDown()) {
        m_updatingSlider = true;
        m_slider->setValue(qBound(kMinInterval, seconds, kMaxInterval));
        m_updatingSlider = false;
    }
    m_intervalValue->setText(tr("%1 s").arg(seconds));
    m_intervalText->setText(intervalTextFor(seconds));
}

void CloudWidget::updateDevices()
{
    const std::optional<CloudSyncState> &state = m_cloud.state();
    // An empty list hides the card even when connected. The rows are brought up to date either
    // way, so they are right when the card appears.
    m_devicesBlock->setVisible(state && state->connected && !m_cloud.clients().empty());
    updateClientRows();
}

void CloudWidget::updateEncryption()
{
    const std::optional<CloudSyncState> &state = m_cloud.state();
    m_encryptionBlock->setVisible(state && state->connected && m_encryption->hasContent());
}

void CloudWidget::updateProvider()
{
    const std::optional<CloudSyncState> &state = m_cloud.state();
    // The connection decides between box and form, and the name in the box comes from the state.
    // m_selectedProvider is merely the choice in the form and may differ: after a return to the
    // page it is Dropbox even if WebDAV is connected. The form's parts are set in both cases, so
    // the form is ready after a disconnect.
    const bool connected = state && state->connected;
    m_connectedBox->setVisible(connected);
    m_connectForm->setVisible(!connected);
    if (connected) {
        const QString name = providerLabelFromName(QString::fromStdString(state->provider));
        m_providerCard->titleLabel()->setText(tr("Connected Provider"));
        m_providerCard->subtitleLabel()->setText(
            tr("Authorization is stored locally on this machine."));
        m_connectedText->setText(
            tr("Connected to %1. Use Disconnect in the status card if you want to "
               "remove the saved authorization and sign in with a different account.")
                .arg(name));
    } else {
        m_providerCard->titleLabel()->setText(tr("Connect Provider"));
        m_providerCard->subtitleLabel()->setText(
            tr("Connect Dropbox or configure a WebDAV endpoint."));
    }
    const bool webdav = m_selectedProvider == CloudProvider::webdav;
    m_chooser->setCurrentIndex(int(offeredProviders().indexOf(m_selectedProvider)));
    m_webdavPart->setVisible(webdav);
    m_oauthPart->setVisible(!webdav);
    m_oauthText->setText(
        m_selectedProvider == CloudProvider::gdrive
            ? tr("Google Drive login uses the OAuth app registration set up for Tallybird "
                 "(oauth.conf or TALLYBIRD_OAUTH_GDRIVE_CLIENT_ID) and requests offline access "
                 "so background sync can refresh tokens automatically.")
            : tr("Dropbox login uses the OAuth app registration set up for Tallybird "
                 "(oauth.conf or TALLYBIRD_OAUTH_DROPBOX_CLIENT_ID) and requests offline access "
                 "so background sync can refresh tokens automatically."));
    m_test->setVisible(webdav);
}

// What a running action disables, and the main button's text and icon.
void CloudWidget::updateBusy()
{
    const std::optional<CloudSyncState> &state = m_cloud.state();
    const bool connected = state && state->connected;
    const bool busy = m_cloud.busy();
    const bool webdav = m_selectedProvider == CloudProvider::webdav;
    // The focus has to be taken before the controls below are disabled, because Qt moves it on as
    // soon as the focused one is.
    if (busy)
        keepFocusWhileBusy(true);
    m_refresh->setEnabled(!busy);
    m_disconnect->setEnabled(!busy && connected);
    m_slider->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
    m_chooser->setEnabled(!busy);
    // The casts give the list one element type; the three pointers have different classes.
    for (QWidget *field : {static_cast<QWidget *>(m_endpoint), static_cast<QWidget *>(m_username),
                           static_cast<QWidget *>(m_password->lineEdit())})
        field->setEnabled(!busy);
    m_test->setEnabled(!busy);
    m_main->setEnabled(!busy);
    m_main->setText(busy ? tr("Working...") : webdav ? tr("Connect") : tr("Login"));
    const ColorScheme &s = Theme::instance().scheme();
    m_main->setIcon(busy ? QIcon()
                         : cloudIcon(webdav ? CloudIcon::link : CloudIcon::login, s.onPrimary, s.disabled));
    // Comes after the enabling above, since a control that is still disabled would not get the
    // focus back.
    if (!busy)
        keepFocusWhileBusy(false);
}

// Each text is shown once. The state's own lastError has its place in the status card (the
// encryption state's in its section); any other failure goes under Login / Connect / Test
// connection when one of those started the action that failed and the form is still shown,
// into the encryption section when one of its actions failed and it is shown, else under the
// interval.
void CloudWidget::updateMessages()
{
    const std::optional<CloudSyncState> &state = m_cloud.state();
    const bool connected = state && state->connected;
    const QString lastError = state ? QString::fromStdString(state->lastError) : QString();
    const QString error = m_cloud.errorMessage();
    // When the manager's message is the same text as the state's lastError, the status card
    // already shows it, so it is dropped here.
    const QString shownError = error == lastError ? QString() : error;
    const bool underLogin = m_errorPlace == ErrorPlace::login && !connected;
    // isHidden asks whether the block itself was hidden, not whether it is on screen, so the
    // answer holds while the whole page is out of view.
    const bool inEncryption = m_errorPlace == ErrorPlace::encryption && !m_encryptionBlock->isHidden();
    // Takes what neither other place claims. For example, if the place is login but the page is
    // connected, the form is hidden, underLogin is false, and the text appears here instead of
    // being lost.
    m_intervalError->setShownText(underLogin || inEncryption ? QString() : shownError);
    // The row has a margin of its own, which would leave a gap if the label alone were hidden.
    m_intervalErrorRow->setVisible(!m_intervalError->text().isEmpty());
    m_encryption->setActionError(inEncryption ? shownError : QString());
    m_providerError->setShownText(underLogin ? shownError : QString());
    // Set whatever the error place is. The label is part of the connect form, so it is not seen
    // while connected.
    m_providerStatus->setShownText(m_cloud.statusMessage());
}

void CloudWidget::updateClientRows()
{
    const std::string ownId = m_cloud.state() ? m_cloud.state()->clientId : std::string();
    // An unchanged list keeps its rows, so frequent state signals do not rebuild them. The own id
    // is compared as well, because it decides which row is marked even when the list is the same.
    // The last test asks that rows exist exactly when there are clients.
    if (m_cloud.clients() == m_shownClients && ownId == m_shownOwnId && !m_clientRows.isEmpty() == !m_shownClients.empty())
        return;
    m_shownClients = m_cloud.clients();
    m_shownOwnId = ownId;
    // A deleted widget leaves its layout by itself, but the list would keep dangling pointers, so
    // it is cleared right after.
    qDeleteAll(m_clientRows);
    m_clientRows.clear();
    auto *layout = static_cast<QVBoxLayout *>(m_clientList->layout());
    for (const ClientEntry &client : m_shownClients) {
        auto *r = new ClientRow(client, client.clientId == ownId);
        layout->addWidget(r);
        m_clientRows << r;
    }
}

// Disabling the focused control would send the focus down the tab chain to whatever is still
// enabled. While busy the page itself holds it (Escape still leaves), and the control gets it
// back when the work is done.
void CloudWidget::keepFocusWhileBusy(bool busy)
{
    QWidget *focus = QApplication::focusWidget();
    if (busy) {
        // updateBusy can run several times during one action. The test of m_focusBeforeBusy keeps
        // the first remembered control from being replaced by a later one.
        if (focus && focus != this && isAncestorOf(focus) && !m_focusBeforeBusy) {
            // Names the controls an action may disable. The device name and its button are not
            // among them: updateBusy leaves them enabled, so a user typing a name there keeps the
            // focus.
            const bool tiedToBusy = focus == m_refresh || focus == m_disconnect || focus == m_slider ||
                                    focus == m_chooser || focus == m_endpoint || focus == m_username ||
                                    focus == m_password->lineEdit() || focus == m_test || focus == m_main ||
                                    m_encryption->isAncestorOf(focus);
            if (tiedToBusy) {
                m_focusBeforeBusy = focus;
                setFocus(Qt::OtherFocusReason);
            }
        }
        return;
    }
    if (QWidget *back = m_focusBeforeBusy) {
        m_focusBeforeBusy.clear();
        // The focus goes back if nobody else has taken it in the meantime, that is, if it is
        // nowhere or still on the page. After a sign-in that hid the form, the button which
        // started it is no longer visible and is passed over.
        if ((!focus || focus == this) && back->isVisibleTo(this) && back->isEnabled())
            back->setFocus(Qt::OtherFocusReason);
    }
}

void CloudWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Loads once per visit. Restoring a minimized window also sends a show event, but the flag is
    // then still false, so a name being typed is not overwritten. forgetPageState sets it again.
    if (m_loadOnShow) {
        m_loadOnShow = false;
        loadDeviceName();
    }
}

void CloudWidget::hideEvent(QHideEvent *event)
{
    // Explicitly hidden: another page replaced this one (a hidden window hides it only
    // implicitly, and the typed texts stay while the user is away).
    if (isHidden())
        forgetPageState();
    QWidget::hideEvent(event);
}

void CloudWidget::forgetPageState()
{
    // Cuts off coroutines still waiting. A load begun in session 4 that resumes in session 5 sees
    // the difference and returns before writing into the emptied field.
    ++m_session;
    m_loadOnShow = true;
    m_selectedProvider = CloudProvider::dropbox;
    m_deviceNameDirty = false;
    m_dragInterval.reset();
    m_focusBeforeBusy.clear();
    m_deviceName->clear();
    m_endpoint->clear();
    m_username->clear();
    m_password->lineEdit()->clear();
    // A password made visible in one visit is followed by a hidden field in the next.
    m_password->setObscured(true);
    // Comes last, so the controls are redrawn from the values reset above: the chooser on Dropbox,
    // the name button disabled, the interval as the manager has it.
    updateAll();
}

QCoro::Task<void> CloudWidget::loadDeviceName()
{
    // The page can be deleted during the wait, and `this` would then dangle. The QPointer becomes
    // null in that case, so after co_await members are reached through `self`, once it and the
    // session are checked.
    QPointer self(this);
    const int session = m_session;
    try {
        const std::string name =
            co_await m_cloud.core().getLocalClientName();
        if (!self || session != self->m_session)
            co_return;
        self->m_deviceName->setText(QString::fromStdString(name));
        self->m_deviceNameDirty = false;
        self->updateSaveName();
    } catch (const std::exception &e) {
        // The field stays empty; nothing is shown.
        qWarning("Error loading the device name: %s", qUtf8Printable(failureText(e)));
    }
}

QCoro::Task<void> CloudWidget::saveName()
{
    // A QCoro task goes on running after its caller drops it, so the page may be gone on return.
    // The name is copied before the wait, and the error branch uses no member.
    QPointer self(this);
    const int session = m_session;
    const QString name = m_deviceName->text().trimmed();
    try {
        co_await m_cloud.saveLocalClientName(name); // the answer is not shown
    } catch (const std::exception &e) {
        // Nothing is shown; the name stays marked as edited, so it can be saved again.
        qWarning("Error saving the device name: %s", qUtf8Printable(failureText(e)));
        co_return;
    }
    if (!self || session != self->m_session)
        co_return;
    self->m_deviceNameDirty = false;
    self->updateSaveName();
}

void CloudWidget::onIntervalDragged(int value)
{
    // Changes the display alone; nothing goes to the manager until the drag ends.
    m_dragInterval = value;
    updateInterval();
}

void CloudWidget::onIntervalDragEnded()
{
    // The handle can be pressed and let go without moving, which sends no sliderMoved. The
    // slider's own value is then taken, so there is a number to save.
    if (!m_dragInterval)
        m_dragInterval = m_slider->value();
    saveInterval(*m_dragInterval);
}

QCoro::Task<void> CloudWidget::saveInterval(int seconds)
{
    QPointer self(this);
    const int session = m_session;
    m_errorPlace = ErrorPlace::interval;
    updateMessages();
    co_await m_cloud.saveSyncInterval(seconds);
    if (!self || session != self->m_session)
        co_return;
    // From here on the page follows the manager again. If its interval did not change, because the
    // save failed for instance, the slider and the texts go back to the old value.
    self->m_dragInterval.reset();
    self->updateInterval();
}

void CloudWidget::onProviderChosen(int index)
{
    // An index outside the list, such as -1 for no entry, leaves the choice as it is.
    if (index < 0 || index >= offeredProviders().size())
        return;
    m_selectedProvider = offeredProviders()[index];
    updateProvider();
    updateBusy(); // the main button's text and icon follow the provider
}

void CloudWidget::onTestConnection()
{
    m_errorPlace = ErrorPlace::login; // takes effect with the action's messagesChanged
    m_cloud.testConnection(m_endpoint->text(), m_username->text(),
                                                       m_password->lineEdit()->text());
}

void CloudWidget::onMainButton()
{
    m_errorPlace = ErrorPlace::login;
    // The three texts are passed for OAuth providers too. Their fields are hidden then, but may
    // still hold what was typed while WebDAV was chosen.
    m_cloud.signIn(m_selectedProvider, m_endpoint->text(), m_username->text(),
                                               m_password->lineEdit()->text());
}

} // namespace tallybird
