#include "StartupProbe.h"

#include <QCoreApplication>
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
} // namespace

void StartupProbe::reportWhenShown(QWidget *window)
{
    // The zero timer runs after the show and the first paint have been handled.
    QTimer::singleShot(0, window, [window] {
        window->repaint();
        const QByteArray rss = procField("/proc/self/status", "VmRSS:").split(' ').value(0);
        QFile maps(QStringLiteral("/proc/self/maps"));
        const bool webEngine =
            maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
        std::printf("shown rss-kib=%s webengine=%d\n", rss.constData(), webEngine ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}
