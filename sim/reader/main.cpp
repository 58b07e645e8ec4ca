// mira-sim-reader: plays the MIRA card reader for tests and demos.
//
//   mira-sim-reader serial [--state-dir DIR] [--control-port PORT] [--set LINE]...
//   mira-sim-reader card [--state-dir DIR]
//
// Prints "serial /dev/pts/N" once the pseudo-terminal is ready, then one line
// per event. Control lines (README.md) come on standard input or, with
// --control-port, from TCP connections on 127.0.0.1. The card mode prints the
// card block a swipe of the simulated card returns and ends.

#include "SimCardData.h"
#include "SimSerialReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <unistd.h>

namespace {

void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray applyControl(SimSerialReader &reader, const QByteArray &line)
{
    QString error;
    if (line.trimmed().isEmpty())
        return {};
    // Bytes put on the line as they are, whatever the reader is doing: a
    // reply the terminal did not ask for, or one that is not whole.
    if (line.trimmed().startsWith("raw ")) {
        const QByteArray hex = line.trimmed().mid(4).simplified().replace(' ', "");
        const QByteArray bytes = QByteArray::fromHex(hex);
        if (bytes.isEmpty() || bytes.toHex() != hex.toLower())
            return "error raw HEX";
        reader.sendRaw(bytes);
        return "ok " + line.trimmed();
    }
    if (!reader.behaviour().apply(line.trimmed(), &error))
        return "error " + error.toUtf8();
    return "ok " + line.trimmed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mira-sim-reader"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated MIRA card reader"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("serial or card"));
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                      QStringLiteral("Folder of reader.ini (shared identity)."),
                                      QStringLiteral("dir"));
    const QCommandLineOption controlPort(QStringLiteral("control-port"),
                                         QStringLiteral("TCP control port on 127.0.0.1 (0: any)."),
                                         QStringLiteral("port"));
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("A control line applied at start."),
                                 QStringLiteral("line"));
    parser.addOptions({stateDir, controlPort, set});
    parser.process(app);

    const QStringList mode = parser.positionalArguments();
    if (mode != QStringList{QStringLiteral("serial")} &&
        mode != QStringList{QStringLiteral("card")}) {
        std::fprintf(stderr, "usage: mira-sim-reader serial|card [options]\n");
        return 2;
    }

    QString error;
    const QString dir = parser.value(stateDir);
    const SimIdentity identity = SimIdentity::loadOrCreate(dir, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "mira-sim-reader: %s\n", qPrintable(error));
        return 1;
    }
    if (mode.first() == QLatin1String("card")) {
        const SimCardData::CardBlock block = SimCardData::cardBlock(identity);
        printLine("card " + block.track.toHex().toUpper() + ' ' + block.pin.toHex().toUpper() +
                  ' ' + block.mac.toHex().toUpper());
        return 0;
    }

    SimSerialReader reader(identity, dir);
    for (const QString &line : parser.values(set)) {
        if (!reader.behaviour().apply(line.toUtf8(), &error)) {
            std::fprintf(stderr, "mira-sim-reader: %s\n", qPrintable(error));
            return 2;
        }
    }
    QObject::connect(&reader, &SimSerialReader::event, &printLine);
    QObject::connect(&reader, &SimSerialReader::unplugged, &app, [] {
        printLine("unplugged");
        // Stay a moment so the terminal program sees the hang-up, then leave.
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
    });

    const QString slave = reader.open();
    if (slave.isEmpty()) {
        std::fprintf(stderr, "mira-sim-reader: cannot open a pseudo-terminal\n");
        return 1;
    }
    printLine("serial " + slave.toLocal8Bit());

    QTcpServer server;
    if (parser.isSet(controlPort)) {
        if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(controlPort).toUInt()))) {
            std::fprintf(stderr, "mira-sim-reader: cannot listen for control\n");
            return 1;
        }
        printLine("control " + QByteArray::number(server.serverPort()));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &reader] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &reader] {
                    while (socket->canReadLine()) {
                        const QByteArray answer = applyControl(reader, socket->readLine());
                        if (!answer.isEmpty())
                            socket->write(answer + '\n');
                    }
                });
            }
        });
    }

    // Control lines on standard input; the end of input only stops listening.
    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app,
                     [&stdinNotifier, &input, &reader] {
                         char buffer[512];
                         const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         if (n <= 0) {
                             stdinNotifier.setEnabled(false);
                             return;
                         }
                         input.append(buffer, n);
                         qsizetype newline;
                         while ((newline = input.indexOf('\n')) >= 0) {
                             const QByteArray answer = applyControl(reader, input.left(newline));
                             input.remove(0, newline + 1);
                             if (!answer.isEmpty())
                                 printLine(answer);
                         }
                     });

    return app.exec();
}
