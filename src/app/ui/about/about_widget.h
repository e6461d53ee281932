#pragma once

// The about page: what build is running and the settings in force. It changes nothing.

#include "package_info.h"
#include "service_page.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tallybird {

class InfoRow;

class AboutWidget : public ServicePage
{
    Q_OBJECT

public:
    // Where the package information comes from; by default this build's.
    using PackageInfoSource = std::function<QCoro::Task<PackageInfo>()>;

    explicit AboutWidget(ServiceRegistry &services, PackageInfoSource packageInfo = {}, QWidget *parent = nullptr);

    // The value shown in the row labelled `label`, empty when there is no such row.
    QString valueOf(const QString &label) const;
    InfoRow *row(const QString &label) const;

    // "linux" or "windows" (the platform this build runs on).
    static QString platformName();

protected:
    void build() override;

private:
    void createWidgets();
    void updateWidgets();
    QCoro::Task<void> loadPackageInfo();

    PackageInfoSource m_packageInfoSource;
    bool m_packageInfoRequested = false;
    std::optional<PackageInfo> m_packageInfo;
    QList<InfoRow *> m_rows;
};

} // namespace tallybird
