/*
 * A timer fires every IntervalMs and runs LayoutInspector over each visible top-level window. Each
 * distinct problem line is logged once under mira.layout.
 */
#include "LayoutWatch.h"

#include "LayoutInspector.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

Q_LOGGING_CATEGORY(lcLayout, "mira.layout")

LayoutWatch::LayoutWatch(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(IntervalMs);
    connect(m_timer, &QTimer::timeout, this, &LayoutWatch::inspect);
    m_timer->start();
}

bool LayoutWatch::wanted()
{
    // An unset or non-numeric value reads as 0, so only a nonzero integer turns the watch on.
    return qEnvironmentVariableIntValue("MIRA2_LAYOUT_CHECK") != 0;
}

void LayoutWatch::inspect()
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        const QStringList problems = LayoutInspector::inspect(window);
        for (const QString &problem : problems) {
            const QString line = window->windowTitle() + QStringLiteral(": ") + problem;
            // The key includes the window title, so a problem is reported once per window. Repeats
            // on later ticks stay silent, and the set only grows.
            if (m_reported.contains(line))
                continue;
            m_reported.insert(line);
            qCWarning(lcLayout).noquote() << "layout:" << line;
        }
    }
}
