#pragma once

#include <QObject>

#include <memory>

// Turns the system's requests to end the program into a signal on the event
// loop, so that the program leaves the way the quit entry of its menus does:
// on Unix SIGTERM (a desktop session ending, a service manager) and SIGINT (a
// terminal's Ctrl+C). The signal handler only writes a byte to a socket pair
// that a socket notifier watches; nothing else runs inside the handler. One
// object per process.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
