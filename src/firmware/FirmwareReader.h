#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QThread;

// What the amount page and the upgrade dialogs need from the PC/SC reader: its
// firmware build text and a worker that loads a firmware envelope into it. They
// reach the reader only through this object, which keeps them independent of
// the reader's transport.
class FirmwareReader : public QObject
{
    Q_OBJECT

public:
    using ResultHandler = std::function<void(bool result)>;

    explicit FirmwareReader(QObject *parent = nullptr);

    // The process-wide reader: the installed one, or else the PC/SC reader.
    static FirmwareReader *instance();
    // Makes `reader` the process-wide reader (not owned); nullptr goes back to
    // the PC/SC reader.
    static void install(FirmwareReader *reader);

    // Asks the reader for its firmware build text ("Sep 19 2014 10:20") and
    // answers with VersionReady, possibly before returning.
    virtual void Command0A01() = 0;

    // A worker thread, not yet started, that loads `envelope` into the reader
    // and then waits in its event loop until it is told to quit. Its result
    // reaches `onResult` on `receiver`'s thread, at most once.
    virtual QThread *createUpdateVersionThread(const QByteArray &envelope, QObject *receiver,
                                               ResultHandler onResult) = 0;

signals:
    void VersionReady(const QByteArray &version, bool result);
};
