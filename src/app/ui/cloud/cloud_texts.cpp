/*
 * Turns cloud sync values into the strings a user reads: provider names, the time of the last
 * sync, device names, addresses and statuses. The functions are independent of any widget and keep
 * no state. Missing or unknown input mostly yields a readable substitute, such as the raw id or a
 * dash.
 */
#include "cloud_texts.h"

#include <QCoreApplication>
#include <QDateTime>

namespace tallybird {

QString providerLabel(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::gdrive: return QStringLiteral("Google Drive");
    case CloudProvider::dropbox: return QStringLiteral("Dropbox");
    case CloudProvider::onedrive: return QStringLiteral("OneDrive");
    case CloudProvider::webdav: return QStringLiteral("WebDAV");
    }
    // Reached only by a value outside the cases; without a default label, compilers can warn when
    // a new enumerator lacks a case.
    return QString::fromUtf8(valueName(provider).data(), qsizetype(valueName(provider).size()));
}

// Relies on the provider values running from 0 to kCloudProviderCount - 1 without gaps. An unknown
// id comes back unchanged.
QString providerLabelFromName(const QString &id)
{
    for (int i = 0; i < kCloudProviderCount; ++i) {
        const auto provider = CloudProvider(i);
        const std::string_view name = valueName(provider);
        if (id == QLatin1String(name.data(), qsizetype(name.size())))
            return providerLabel(provider);
    }
    return id;
}

QString formatLastSync(std::int64_t msSinceEpoch)
{
    // Zero and negative times both count as no sync yet.
    if (msSinceEpoch < 1)
        return QCoreApplication::translate("tallybird::CloudWidget", "Never");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toLocalTime();
    if (!at.isValid() || at.date().year() > 9999)
        return QString::number(msSinceEpoch); // beyond what a date can show: the raw value
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString displayName(const ClientEntry &client)
{
    // A name of blanks only counts as missing, so the id takes its place.
    const QString name = QString::fromStdString(client.name).trimmed();
    if (!name.isEmpty())
        return name;
    // Eight characters, not eight UTF-16 units: a pair is never cut in half.
    const QList<uint> id = QString::fromStdString(client.clientId).toUcs4();
    // "3f2a9c71-55d0" is shown as "3f2a9c71"; an id of eight characters or fewer stays whole.
    return id.size() <= 8 ? QString::fromStdString(client.clientId) : QString::fromUcs4(reinterpret_cast<const char32_t *>(id.constData()), 8);
}

// Goes through a temporary ClientEntry so that both kinds of device follow the same naming rule.
QString displayName(const EncryptionDevice &device)
{
    ClientEntry client;
    client.clientId = device.clientId;
    client.name = device.name;
    return displayName(client);
}

// The address matching the status wins if it is filled in. Otherwise the LAN address comes before
// the public one, so an offline device still shows an address it has, and a dash appears only when
// both are empty.
QString activeIp(const ClientEntry &client)
{
    auto address = [](const std::string &ip, std::uint16_t port) {
        return QString::fromStdString(ip) + u':' + QString::number(port);
    };
    if (client.status == ClientStatus::lan && !client.lanIp.empty())
        return address(client.lanIp, client.lanPort);
    if (client.status == ClientStatus::public_ && !client.publicIp.empty())
        return address(client.publicIp, client.publicPort);
    if (!client.lanIp.empty())
        return address(client.lanIp, client.lanPort);
    if (!client.publicIp.empty())
        return address(client.publicIp, client.publicPort);
    return QStringLiteral("\u2014");
}

QString clientStatusLabel(ClientStatus status)
{
    switch (status) {
    case ClientStatus::offline:
        return QCoreApplication::translate("tallybird::CloudWidget", "Offline");
    case ClientStatus::disconnected:
        return QCoreApplication::translate("tallybird::CloudWidget", "Disconnected");
    case ClientStatus::lan:
        return QCoreApplication::translate("tallybird::CloudWidget", "LAN");
    case ClientStatus::public_:
        return QCoreApplication::translate("tallybird::CloudWidget", "Public");
    }
    // A value outside the enumerators gives an empty label.
    return QString();
}

} // namespace tallybird
