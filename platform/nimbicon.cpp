/*
 * Makes icons that are composed when they are drawn: an icon engine paints the base icon over the
 * full rectangle and then the overlay in one corner of it. withOverlay() wraps such an engine in a
 * QIcon, which calls back into it for the sizes and modes it needs. Both direct painting and
 * pixmap() go through paint(), so they look alike, and pixmap() keeps its results in the
 * application-wide QPixmapCache.
 */
#include "platform/nimbicon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>

namespace {

// Holds both icons by value, so it stays usable when the caller's icons are gone.
class OverlayIconEngine : public QIconEngine
{
public:
    OverlayIconEngine(const QIcon &base, Qt::Corner corner, const QIcon &overlay,
                      const std::function<int(int)> &size)
        : m_base(base)
        , m_overlay(overlay)
        , m_corner(corner)
        , m_size(size)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        if (!m_base.isNull()) {
            m_base.paint(painter, rect, Qt::AlignCenter, mode, state);
        }
        // An empty std::function would throw when called, so without a size function just the base
        // is drawn.
        if (m_overlay.isNull() || !m_size) {
            return;
        }
        // The result is clamped to the shorter side: in a 48x32 rectangle the function gets 32, an
        // answer of 40 is cut to 32, and a negative one becomes 0 and draws nothing.
        const int edge =
            qBound(0, m_size(qMin(rect.width(), rect.height())), qMin(rect.width(), rect.height()));
        if (edge <= 0) {
            return;
        }
        Qt::Alignment alignment;
        switch (m_corner) {
        case Qt::TopLeftCorner:
            alignment = Qt::AlignTop | Qt::AlignLeft;
            break;
        case Qt::TopRightCorner:
            alignment = Qt::AlignTop | Qt::AlignRight;
            break;
        case Qt::BottomLeftCorner:
            alignment = Qt::AlignBottom | Qt::AlignLeft;
            break;
        case Qt::BottomRightCorner:
            alignment = Qt::AlignBottom | Qt::AlignRight;
            break;
        }
        // The direction is fixed to left-to-right so that a right-to-left layout does not mirror
        // the corner. An edge of 16 at the bottom right of a 48x48 rectangle at the origin gives a
        // square starting at (32, 32).
        const QRect target = QStyle::alignedRect(Qt::LeftToRight, alignment, QSize(edge, edge), rect);
        // An overlay icon without a size that large is drawn smaller, still in the corner.
        m_overlay.paint(painter, target, alignment, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty()) {
            return QPixmap();
        }
        // The themes' engines look their files up again when the theme changes; so does this key.
        const QString key = QStringLiteral("nimb-overlay-%1-%2-%3-%4-%5-%6-%7-%8")
                                .arg(m_base.cacheKey())
                                .arg(m_overlay.cacheKey())
                                .arg(int(m_corner))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode))
                                .arg(int(state))
                                .arg(QIcon::themeName());
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap)) {
            return pixmap;
        }
        pixmap = QPixmap(size);
        // A new pixmap's content is undefined, and the icons do not cover each pixel of it.
        pixmap.fill(Qt::transparent);
        {
            // The painter lives in a block of its own so that it has finished with the pixmap
            // before the pixmap is copied into the cache.
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(mode)
        Q_UNUSED(state)
        return size;
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        // The base sets the sizes, as it fills the picture; the overlay is asked only when there
        // is no base.
        const QList<QSize> sizes =
            m_base.isNull() ? m_overlay.availableSizes(mode, state) : m_base.availableSizes(mode, state);
        return sizes;
    }

    QString key() const override { return QStringLiteral("NimbOverlayIconEngine"); }

    // QIcon calls this when a shared icon is about to be changed, and it owns the engine returned.
    QIconEngine *clone() const override { return new OverlayIconEngine(m_base, m_corner, m_overlay, m_size); }

    void virtual_hook(int id, void *data) override
    {
        // QIcon::isNull() asks through this hook and passes a bool to fill in. The icon counts as
        // null only when neither part has anything to draw; other hooks go to the base class.
        if (id == QIconEngine::IsNullHook) {
            *reinterpret_cast<bool *>(data) = m_base.isNull() && m_overlay.isNull();
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    QIcon m_base;
    QIcon m_overlay;
    Qt::Corner m_corner;
    std::function<int(int)> m_size;
};

} // namespace

QIcon NimbIcon::withOverlay(const QIcon &base, Qt::Corner corner, const QIcon &overlay,
                            const std::function<int(int)> &size)
{
    // The QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new OverlayIconEngine(base, corner, overlay, size));
}
