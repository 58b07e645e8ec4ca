#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QTimer;

// When the program is asked to check itself (the environment variable
// MIRA2_LAYOUT_CHECK, which the demo sets), looks over every visible window a
// few times a second and logs each text the merchant cannot read whole
// (LayoutInspector) once, as a warning "layout: ..." of mira.layout.
class LayoutWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 250;

    explicit LayoutWatch(QObject *parent = nullptr);
    static bool wanted();

private:
    void inspect();

    QTimer *m_timer;
    QSet<QString> m_reported;
};
