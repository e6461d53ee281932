#include "app_icon.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <memory>

// The icon resources are compiled into a static library: registering them explicitly keeps
// the linker from dropping them.
static void initAssetResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace tallybird {

namespace {

// The pre-rendered sizes of the mark, smallest first. They stay crisp at the small tray and
// title-bar sizes, where a scaled drawing would blur its thin strokes.
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Reads a size's file only when that size is asked for: a QIcon built from files decodes
// every one of them at once, and start-up needs one (the title bar's) before the window is up.
class AppIconEngine final : public QIconEngine
{
public:
    AppIconEngine() : m_decoded(std::make_shared<QHash<int, QPixmap>>()) {}

    QIconEngine *clone() const override { return new AppIconEngine(*this); }
    QString key() const override { return QStringLiteral("AppIconEngine"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int edge : kSizes)
            sizes << QSize(edge, edge);
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int edge = std::min({size.width(), size.height(), fileEdgeFor(size)});
        return QSize(edge, edge);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int edge = std::min(size.width(), size.height());
        if (edge <= 0)
            return QPixmap();
        QPixmap pm = file(fileEdgeFor(size));
        if (pm.width() > edge)
            pm = pm.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        }
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

private:
    // The smallest file at least as large as asked, else the largest.
    static int fileEdgeFor(const QSize &size)
    {
        const int edge = std::min(size.width(), size.height());
        for (int fileEdge : kSizes)
            if (fileEdge >= edge)
                return fileEdge;
        return kSizes[std::size(kSizes) - 1];
    }

    QPixmap file(int edge)
    {
        auto found = m_decoded->constFind(edge);
        if (found != m_decoded->cend())
            return *found;
        initAssetResources();
        const QPixmap pm(QStringLiteral(":/assets/app_icon_%1.png").arg(edge));
        m_decoded->insert(edge, pm);
        return pm;
    }

    // Shared by the copies of the icon (clones): each file is decoded once.
    std::shared_ptr<QHash<int, QPixmap>> m_decoded;
};

} // namespace

QIcon appIcon()
{
    // One engine for the process. Never destroyed: pixmaps must not outlive the application
    // object, and the icon is needed until the end.
    static const QIcon *const icon = new QIcon(new AppIconEngine);
    return *icon;
}

} // namespace tallybird
