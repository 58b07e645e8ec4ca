#include "StartupProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
QByteArray procField(const char *file, const QByteArray &prefix)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

void report()
{
    const QByteArray rss = procField("/proc/self/status", "VmRSS:").split(' ').value(0);
    QFile maps(QStringLiteral("/proc/self/maps"));
    const QByteArray mapped = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    // What the window does not need to appear, each loaded (1) or not (0).
    const auto loaded = [&mapped](const char *library) { return mapped.contains(library) ? 1 : 0; };
    std::printf("shown rss-kib=%s webengine=%d svg=%d tls=%d netinfo=%d\n", rss.constData(),
                loaded("libQt6WebEngine"), loaded("libQt6Svg"), loaded("/tls/"),
                loaded("/networkinformation/"));
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Waits for the window's first paint and reports once it has been handled.
class FirstPaintReport : public QObject
{
public:
    explicit FirstPaintReport(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Runs after this paint, and the flush to the screen, are done.
            QTimer::singleShot(0, this, &report);
        }
        return false;
    }
};
} // namespace

void StartupProbe::reportWhenShown(QWidget *window)
{
    new FirstPaintReport(window);
}
