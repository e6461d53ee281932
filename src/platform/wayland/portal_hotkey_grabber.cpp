/*
 * Registers global shortcuts over D-Bus and runs a callback when the desktop reports one as
 * pressed. A new registration goes into a map, and bind() then works in two asynchronous steps: it
 * asks for a session, and once that answer arrives it sends the registrations in the map to it.
 * Both steps go through request(), which pairs a method call with a one-shot object listening for
 * the answer. Removing a registration closes the session and binds the remainder in a new one. The
 * session path ties it together: it is empty until a session exists, and activations for a
 * different path are ignored.
 */
#include "portal_hotkey_grabber.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPortalHotkey, "tallybird.hotkey.portal")

namespace tallybird::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// One entry of the portal's shortcut list, a structure of a string and a string-to-variant map on
// the bus. The two stream operators below must write and read the fields in this same order.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;

QDBusArgument &operator<<(QDBusArgument &arg, const Shortcut &s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Shortcut &s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

} // namespace

} // namespace tallybird::platform

// The macro has to stand outside the namespace, and the constructor's qDBusRegisterMetaType calls
// need these declarations.
Q_DECLARE_METATYPE(tallybird::platform::Shortcut)
Q_DECLARE_METATYPE(tallybird::platform::Shortcuts)

namespace tallybird::platform {

// A handler object per request: the Response signal of one request path, then it is gone.
class PortalResponse : public QObject
{
    Q_OBJECT
public:
    std::function<void(uint, const QVariantMap &)> handler;
public slots:
    void onResponse(uint code, const QVariantMap &results)
    {
        // Runs for the portal's signal and also directly from request() when the call itself
        // fails. Deletion is deferred because the object is still executing its own slot here.
        if (handler)
            handler(code, results);
        deleteLater();
    }
};

PortalHotkeyGrabber::PortalHotkeyGrabber(QObject *parent) : QObject(parent)
{
    // The bus can only marshal the shortcut list inside a QVariant once both types are registered,
    // so this comes before any bind().
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
    // The whole message: its arguments are taken apart in the slot.
    QDBusConnection::sessionBus().connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                                          SLOT(onActivated(QDBusMessage)));
}

PortalHotkeyGrabber::~PortalHotkeyGrabber() { closeSession(); }

// A portal service can be running without this interface, so a registered name is not enough:
// reading the interface's version property must also succeed. The call blocks the caller for up to
// two seconds.
bool PortalHotkeyGrabber::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString PortalHotkeyGrabber::preferredTrigger(std::uint32_t hidUsage, Modifiers modifiers)
{
    // The upper 16 bits hold the HID usage page and the lower 16 the usage. For 0x00070019 that is
    // page 7, usage 0x19, and 0x19 - 0x04 = 21 letters after "a" gives "v". Digits run from 1 to 9
    // and then 0, so 0 needs its own case.
    const std::uint32_t page = hidUsage >> 16, usage = hidUsage & 0xffff;
    QString key;
    if (page == 7 && usage >= 0x04 && usage <= 0x1d)
        key = QChar(char16_t(u'a' + (usage - 0x04)));
    else if (page == 7 && usage >= 0x1e && usage <= 0x26)
        key = QChar(char16_t(u'1' + (usage - 0x1e)));
    else if (page == 7 && usage == 0x27)
        key = QStringLiteral("0");
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (modifiers.control)
        parts << QStringLiteral("CTRL");
    if (modifiers.alt)
        parts << QStringLiteral("ALT");
    if (modifiers.shift)
        parts << QStringLiteral("SHIFT");
    if (modifiers.meta)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(u'+');
}

// The portal derives the request path from the caller's unique bus name, without the colon and
// with dots as underscores. Sender ":1.42" and token "tallybird3" give a path ending in
// "request/1_42/tallybird3".
QString PortalHotkeyGrabber::requestPath(const QString &token) const
{
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// The token must be the same one the caller put into the options as handle_token, since the path
// listened on is built from it.
void PortalHotkeyGrabber::request(const QString &method, QList<QVariant> arguments,
                                  const QString &token,
                                  std::function<void(uint, const QVariantMap &)> onResponse)
{
    // Subscribed before the call, so a quick answer is not missed.
    auto *response = new PortalResponse;
    response->setParent(this);
    response->handler = std::move(onResponse);
    QDBusConnection::sessionBus().connect(kService, requestPath(token), kRequest,
                                          QStringLiteral("Response"), response,
                                          SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // This reply only tells whether the call was accepted; the result itself comes with the
    // Response signal.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [response, method](QDBusPendingCallWatcher *w) {
        if (w->isError()) {
            qCWarning(lcPortalHotkey).noquote()
                << "The desktop refused" << method << "of the global shortcuts portal:" << w->error().message();
            // After a refused call no signal will follow, so the handler is run by hand. Both
            // handlers treat a non-zero code as failure, which lets bind() clear m_creating and
            // report the outcome.
            response->onResponse(2, {});
        }
        w->deleteLater();
    });
}

std::optional<HotkeyGrabber::Handle> PortalHotkeyGrabber::create(std::uint32_t hidUsage,
                                                                 Modifiers modifiers,
                                                                 std::function<void()> onPressed)
{
    // A key without a trigger text is turned down here, before anything is stored or sent.
    const QString trigger = preferredTrigger(hidUsage, modifiers);
    if (trigger.isEmpty())
        return std::nullopt;
    const Handle handle = m_next++;
    // The handle is part of the id, as in "toggle-window-1", so ids stay distinct and an
    // activation leads back to one registration.
    m_registrations[handle] = {QStringLiteral("toggle-window-%1").arg(handle), trigger, std::move(onPressed)};
    // While a session is still being requested this does nothing more; the pending answer then
    // binds this registration with the others.
    bind();
    return handle;
}

// An unknown handle changes nothing and leaves the running session alone.
void PortalHotkeyGrabber::dispose(Handle handle)
{
    if (m_registrations.erase(handle) == 0)
        return;
    // The portal has no unbind: a new session carries what is left.
    closeSession();
    if (!m_registrations.empty())
        bind();
}

void PortalHotkeyGrabber::closeSession()
{
    if (m_session.isEmpty())
        return;
    // Sent without waiting for a reply, so neither dispose() nor the destructor blocks on the
    // desktop.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")),
        QDBus::NoBlock);
    // With the path empty, late activations of the old session no longer match and the next bind()
    // asks for a new session.
    m_session.clear();
}

// Runs twice for a first shortcut: once to request the session, and again from that answer to send
// the shortcuts.
void PortalHotkeyGrabber::bind()
{
    if (m_creating)
        return; // the session's answer binds
    if (m_session.isEmpty()) {
        m_creating = true;
        // A new number per request keeps the response paths apart. The session token reuses it,
        // for example "tallybird1" with "tallybird_session1".
        const QString token = QStringLiteral("tallybird%1").arg(++m_tokens);
        const QVariantMap options{{QStringLiteral("handle_token"), token},
                                  {QStringLiteral("session_handle_token"), QStringLiteral("tallybird_session%1").arg(m_tokens)}};
        request(QStringLiteral("CreateSession"), {options}, token, [this](uint code, const QVariantMap &results) {
            // Must be cleared before the bind() below, which would otherwise return at its first
            // check.
            m_creating = false;
            // A text in the portal's documentation, an object path in some implementations.
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            if (code != 0)
                m_session.clear();
            else if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
                m_session = handle.value<QDBusObjectPath>().path();
            else
                m_session = handle.toString();
            if (m_session.isEmpty()) {
                qCWarning(lcPortalHotkey) << "The desktop gave no global shortcuts session";
                emit bindFinished(false);
                return;
            }
            bind();
        });
        return;
    }
    // The complete list is sent, not just the newest entry.
    Shortcuts shortcuts;
    for (const auto &[handle, r] : m_registrations)
        shortcuts << Shortcut{r.id, {{QStringLiteral("description"), tr("Show or hide Tallybird")},
                                     {QStringLiteral("preferred_trigger"), r.trigger}}};
    const QString token = QStringLiteral("tallybird%1").arg(++m_tokens);
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{QStringLiteral("handle_token"), token}}},
            token, [this](uint code, const QVariantMap &results) {
                // Emptied first, so a refused bind does not leave the ids of an earlier one
                // behind.
                m_boundIds.clear();
                const QDBusArgument arg = results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
                // A missing list gives an argument of unknown type, so the type is checked before
                // reading.
                if (code == 0 && arg.currentType() == QDBusArgument::ArrayType) {
                    Shortcuts bound;
                    arg >> bound;
                    for (const Shortcut &s : bound)
                        m_boundIds << s.id;
                }
                if (m_boundIds.isEmpty())
                    qCWarning(lcPortalHotkey) << "The desktop bound no global shortcut";
                emit bindFinished(!m_boundIds.isEmpty());
            });
}

void PortalHotkeyGrabber::onActivated(const QDBusMessage &message)
{
    // (session_handle o, shortcut_id s, timestamp t, options a{sv})
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString session = args[0].value<QDBusObjectPath>().path();
    const QString id = args[1].toString();
    // The signal subscription is not limited to our session, so the path decides whether the
    // activation is ours.
    if (session.isEmpty() || session != m_session)
        return;
    for (const auto &[handle, r] : m_registrations)
        if (r.id == id && r.onPressed) {
            r.onPressed();
            return;
        }
}

} // namespace tallybird::platform

#include "portal_hotkey_grabber.moc"
