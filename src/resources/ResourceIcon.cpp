/*
 * Builds icons whose picture is read only when first needed. fromName wraps the name in a
 * DeferredIconEngine. Its drawing and measuring calls all go through icon(), which builds the real
 * QIcon once and keeps it.
 */
#include "ResourceIcon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>

namespace {

// Stands in for the icon of a file and builds that icon on first use.
class DeferredIconEngine : public QIconEngine
{
public:
    explicit DeferredIconEngine(const QString &name)
        : m_name(name)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked when the window is shown; a file that is there makes an icon.
    bool isNull() override { return m_loaded ? m_icon.isNull() : !QFile::exists(m_name); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // A clone copies the name and, once built, the loaded icon and its flag.
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    // m_loaded separates "not yet built" from "built but null", so a file that gives a null icon
    // is not rebuilt on every call.
    const QIcon &icon()
    {
        if (!m_loaded) {
            m_icon = QIcon(m_name);
            m_loaded = true;
        }
        return m_icon;
    }

    QString m_name;
    QIcon m_icon;
    bool m_loaded = false;
};

} // namespace

QIcon ResourceIcon::fromName(const QString &name)
{
    // QIcon takes ownership of the engine.
    return QIcon(new DeferredIconEngine(name));
}
