#include "about_widget.h"

#include "app_settings_manager.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "hot_key_manager.h"
#include "info_row.h"
#include "page_shell.h"
#include "section_card.h"
#include "theme_label.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSysInfo>
#include <QVBoxLayout>

namespace tallybird {

AboutWidget::AboutWidget(AppSettingsManager &settings, CloudSyncManager &cloud,
                         HotKeyManager &hotKeys, ClipboardShortcutManager &shortcuts,
                         PackageInfoSource packageInfo, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_cloud(cloud), m_hotKeys(hotKeys),
      m_shortcuts(shortcuts), m_packageInfoSource(std::move(packageInfo))
{
    setObjectName(QStringLiteral("aboutPage"));
    if (!m_packageInfoSource)
        m_packageInfoSource = []() -> QCoro::Task<PackageInfo> { co_return PackageInfo::current(); };
    createWidgets();
    updatePackageRows();
    updateCapacity();
    updateCloudInterval();
    updateHotKey();
    updateShortcuts();
    loadPackageInfo();

    connect(&m_settings, &AppSettingsManager::settingsChanged, this, &AboutWidget::updateCapacity);
    connect(&m_cloud, &CloudSyncManager::stateChanged, this, &AboutWidget::updateCloudInterval);
    connect(&m_hotKeys, &HotKeyManager::hotKeyItemChanged, this, &AboutWidget::updateHotKey);
    connect(&m_shortcuts, &ClipboardShortcutManager::bindingsChanged, this,
            &AboutWidget::updateShortcuts);
}

QString AboutWidget::platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    // Reached on systems other than the two named above; on macOS it gives "darwin".
    return QSysInfo::kernelType();
#endif
}

InfoRow *AboutWidget::row(const QString &label) const
{
    // The text must match exactly and the first match wins, so a label has to be unique across
    // both cards.
    for (InfoRow *r : m_rows)
        if (r->labelLabel()->text() == label)
            return r;
    return nullptr;
}

QString AboutWidget::valueOf(const QString &label) const
{
    InfoRow *r = row(label);
    // A label without a row gives the same empty string as a row whose value is empty.
    return r ? r->valueLabel()->text() : QString();
}

void AboutWidget::createWidgets()
{
    auto make = [this](const char *label) {
        auto *r = new InfoRow(tr(label), QString());
        m_rows << r;
        return static_cast<QWidget *>(r);
    };
    auto *build = new SectionCard(tr("Build Information"), tr("Package and runtime information."),
                                  {make(QT_TR_NOOP("Application")), make(QT_TR_NOOP("Version")),
                                   make(QT_TR_NOOP("Package")), make(QT_TR_NOOP("Platform")),
                                   make(QT_TR_NOOP("Executable"))});
    auto *config = new SectionCard(
        tr("Current Configuration"), tr("Settings currently active in this desktop session."),
        {make(QT_TR_NOOP("History capacity")), make(QT_TR_NOOP("Cloud sync interval")),
         make(QT_TR_NOOP("Window hotkey")), make(QT_TR_NOOP("Next page")),
         make(QT_TR_NOOP("Previous page")), make(QT_TR_NOOP("Search")),
         make(QT_TR_NOOP("Delete entry")), make(QT_TR_NOOP("Pin or unpin")),
         make(QT_TR_NOOP("Preview"))});
    // The keys of the list that are not bindings: each row names the key, then what it does.
    auto *fixed = new SectionCard(
        tr("Fixed Keys"), tr("Keys of the history list that cannot be changed."),
        {make(QT_TR_NOOP("0–9, a–z")), make(QT_TR_NOOP("Enter")), make(QT_TR_NOOP("Down, Tab")),
         make(QT_TR_NOOP("Up, Shift + Tab")), make(QT_TR_NOOP("Page Down")),
         make(QT_TR_NOOP("Page Up")), make(QT_TR_NOOP("Home, End")), make(QT_TR_NOOP("Menu key")),
         make(QT_TR_NOOP("Escape"))});
    setValue("0–9, a–z", tr("Paste the row with that label"));
    setValue("Enter", tr("Paste the focused row, as a click does"));
    setValue("Down, Tab", tr("Focus the next row"));
    setValue("Up, Shift + Tab", tr("Focus the previous row"));
    setValue("Home, End", tr("Focus the first or the last row; at the end, more rows are loaded"));
    setValue("Menu key",
             tr("The focused row's menu (also Shift + F10, or a right click on a row)"));
    setValue("Escape", tr("Close the preview or the search; otherwise hide the window"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageShell({build, config, fixed}));
}

void AboutWidget::setValue(const char *label, const QString &value)
{
    if (InfoRow *r = row(tr(label)))
        r->valueLabel()->setText(value);
}

void AboutWidget::updatePackageRows()
{
    setValue("Application", m_packageInfo ? m_packageInfo->appName : QStringLiteral("Tallybird"));
    const QString loading = tr("Loading...");
    setValue("Version", m_packageInfo ? m_packageInfo->version + QStringLiteral(" (") +
                                            m_packageInfo->buildNumber + u')'
                                      : loading);
    setValue("Package", m_packageInfo ? m_packageInfo->packageName : loading);
    setValue("Platform", platformName());
    setValue("Executable", QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

void AboutWidget::updateCapacity()
{
    setValue("History capacity", tr("%1 items").arg(m_settings.settings().maxHistoryItems));
}

void AboutWidget::updateCloudInterval()
{
    const std::uint32_t interval = m_cloud.state() ? m_cloud.state()->syncIntervalSeconds
                                                   : CloudSyncManager::kDefaultSyncIntervalSeconds;
    setValue("Cloud sync interval", tr("%1 seconds").arg(interval));
}

void AboutWidget::updateHotKey()
{
    const auto hotKey = m_hotKeys.hotKeyItem();
    setValue("Window hotkey",
             hotKey && !hotKey->toString().isEmpty() ? hotKey->toString() : tr("Not configured"));
}

void AboutWidget::updateShortcuts()
{
    setValue("Next page", m_shortcuts.bindingFor(ClipboardShortcutAction::nextPage).formatLabel());
    setValue("Previous page",
             m_shortcuts.bindingFor(ClipboardShortcutAction::previousPage).formatLabel());
    setValue("Search", m_shortcuts.bindingFor(ClipboardShortcutAction::search).formatLabel());
    setValue("Delete entry",
             m_shortcuts.bindingFor(ClipboardShortcutAction::deleteEntry).formatLabel());
    setValue("Pin or unpin",
             m_shortcuts.bindingFor(ClipboardShortcutAction::togglePin).formatLabel());
    setValue("Preview", m_shortcuts.bindingFor(ClipboardShortcutAction::preview).formatLabel());
    // The page keys do what the page bindings do; the rows say which those are now.
    setValue("Page Down",
             tr("Next page, as %1 does")
                 .arg(m_shortcuts.bindingFor(ClipboardShortcutAction::nextPage).formatLabel()));
    setValue("Page Up",
             tr("Previous page, as %1 does")
                 .arg(m_shortcuts.bindingFor(ClipboardShortcutAction::previousPage).formatLabel()));
}

QCoro::Task<void> AboutWidget::loadPackageInfo()
{
    QPointer self(this);
    try {
        PackageInfo info = co_await m_packageInfoSource();
        if (!self)
            co_return;
        m_packageInfo = std::move(info);
        updatePackageRows();
    } catch (const std::exception &e) {
        // The first card keeps its placeholders for this page.
        qWarning("Error reading the package information: %s", e.what());
    }
}

} // namespace tallybird
