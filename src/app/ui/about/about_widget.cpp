/*
 * Shows label and value rows in two cards, one for the package and one for the current settings.
 * build() creates the rows once, starts the package load once and fills in the values on each run;
 * the load fills them in again when it succeeds. Rows are found by their translated label, so
 * createWidgets and updateWidgets must use the same label strings.
 */
#include "about_widget.h"

#include "app_settings_manager.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "hot_key_manager.h"
#include "info_row.h"
#include "page_shell.h"
#include "section_card.h"
#include "service_registry.h"
#include "theme_label.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSysInfo>
#include <QVBoxLayout>

namespace tallybird {

AboutWidget::AboutWidget(ServiceRegistry &services, PackageInfoSource packageInfo, QWidget *parent)
    : ServicePage(services, parent), m_packageInfoSource(std::move(packageInfo))
{
    setObjectName(QStringLiteral("aboutPage"));
    // Replacing an empty source here lets loadPackageInfo call it without a check. The lambda
    // captures nothing, so its coroutine does not depend on the lifetime of the closure.
    if (!m_packageInfoSource)
        m_packageInfoSource = []() -> QCoro::Task<PackageInfo> { co_return PackageInfo::current(); };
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

void AboutWidget::build()
{
    services().watch<ClipboardShortcutManager>();
    services().watch<AppSettingsManager>();
    services().watch<CloudSyncManager>();
    // build() may run again on the same page. A second pass through createWidgets would add
    // duplicate rows and try to set a second layout, which Qt refuses.
    if (m_rows.isEmpty())
        createWidgets();
    // The rows must exist before this point: a source that finishes without suspending reaches
    // updateWidgets inside this call. The flag is not cleared after a failure, so a failed load is
    // not repeated for this page.
    if (!m_packageInfoRequested) {
        m_packageInfoRequested = true;
        loadPackageInfo();
    }
    updateWidgets();
}

void AboutWidget::createWidgets()
{
    // QT_TR_NOOP only marks the literals for the translation tools; the lookup happens in
    // tr(label) here. The result is cast to QWidget * because the cards are given lists of rows as
    // plain widgets.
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
         make(QT_TR_NOOP("Previous page")), make(QT_TR_NOOP("Search"))});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageShell({build, config}));
}

void AboutWidget::updateWidgets()
{
    // Takes the untranslated label and translates it the same way as createWidgets, so both arrive
    // at the same text. A label without a row is skipped silently.
    auto set = [this](const char *label, const QString &value) {
        if (InfoRow *r = row(tr(label)))
            r->valueLabel()->setText(value);
    };

    set("Application", m_packageInfo ? m_packageInfo->appName : QStringLiteral("Tallybird"));
    // Stands in for the version and package until the information arrives. After that, version
    // "1.2" with build "34" shows as "1.2 (34)".
    const QString loading = tr("Loading...");
    set("Version", m_packageInfo ? m_packageInfo->version + QStringLiteral(" (") +
                                       m_packageInfo->buildNumber + u')'
                                 : loading);
    set("Package", m_packageInfo ? m_packageInfo->packageName : loading);
    set("Platform", platformName());
    set("Executable", QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));

    auto &settings = services().read<AppSettingsManager>();
    auto &cloud = services().read<CloudSyncManager>();
    auto &hotKeys = services().read<HotKeyManager>();
    auto &shortcuts = services().read<ClipboardShortcutManager>();
    set("History capacity", tr("%1 items").arg(settings.settings().maxHistoryItems));
    // Without a cloud state there is no interval to read, so the default one is shown.
    const std::uint32_t interval =
        cloud.state() ? cloud.state()->syncIntervalSeconds : CloudSyncManager::kDefaultSyncIntervalSeconds;
    set("Cloud sync interval", tr("%1 seconds").arg(interval));
    // A missing hot key and one whose text is empty are both shown as not configured.
    const auto hotKey = hotKeys.hotKeyItem();
    set("Window hotkey",
        hotKey && !hotKey->toString().isEmpty() ? hotKey->toString() : tr("Not configured"));
    set("Next page", shortcuts.bindingFor(ClipboardShortcutAction::nextPage).formatLabel());
    set("Previous page", shortcuts.bindingFor(ClipboardShortcutAction::previousPage).formatLabel());
    set("Search", shortcuts.bindingFor(ClipboardShortcutAction::search).formatLabel());
}

QCoro::Task<void> AboutWidget::loadPackageInfo()
{
    // The page can be destroyed while the source is awaited, which would leave this dangling. The
    // guarded pointer lives in the coroutine frame and becomes null in that case, so it must be
    // tested before any member is touched after the await.
    QPointer self(this);
    try {
        PackageInfo info = co_await m_packageInfoSource();
        if (!self)
            co_return;
        m_packageInfo = std::move(info);
        // This refresh runs inside the try block, so a std::exception thrown by it also ends in
        // the warning below, with m_packageInfo already set.
        updateWidgets();
    } catch (const std::exception &e) {
        // The first card keeps its placeholders for this page.
        qWarning("Error reading the package information: %s", e.what());
    }
}

} // namespace tallybird
