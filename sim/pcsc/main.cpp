// mira-sim-pcsc: plays the MIRA reader behind pcscd's vpcd driver.
//
//   mira-sim-pcsc --port PORT [--state-dir DIR] [--set LINE]...
//
// Prints "ca PATH" once the test CA key file is written, then one line per
// event. Control lines (README.md) come on standard input.

#include "SimPcscReader.h"
#include "SimVpcdLink.h"
#include "TestPki.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// Flushes after every line so that a process reading the pipe sees each event when it happens, not
// when stdout's buffer fills.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mira-sim-pcsc"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated MIRA PC/SC reader"));
    parser.addHelpOption();
    // This option has no default, so leaving it out gives an empty value that fails to parse and
    // ends in the usage message.
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("vpcd port."),
                                  QStringLiteral("port"));
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                      QStringLiteral("Folder of reader.ini and ca.pk."),
                                      QStringLiteral("dir"));
    // The defaults here equal the reader's own field values.
    const QCommandLineOption macKey(QStringLiteral("default-mac-key"),
                                    QStringLiteral("Default MAC key (hex)."), QStringLiteral("hex"),
                                    QStringLiteral("3132333435363738"));
    const QCommandLineOption fwMac(QStringLiteral("firmware-mac"),
                                   QStringLiteral("MAC of firmware chunks (hex)."),
                                   QStringLiteral("hex"), QStringLiteral("4D495241"));
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("A control line applied at start."),
                                 QStringLiteral("line"));
    parser.addOptions({port, stateDir, macKey, fwMac, set});
    parser.process(app);

    bool ok = false;
    // ok is false for a missing or non-numeric value; port 0 is rejected as well.
    const quint16 vpcdPort = quint16(parser.value(port).toUInt(&ok));
    if (!ok || vpcdPort == 0) {
        std::fprintf(stderr, "usage: mira-sim-pcsc --port PORT [options]\n");
        return 2;
    }
    QString error;
    const QString dir = parser.value(stateDir);
    // loadOrCreate reports failure only through a non-empty error, and dir may be empty.
    const SimIdentity identity = SimIdentity::loadOrCreate(dir, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "mira-sim-pcsc: %s\n", qPrintable(error));
        return 1;
    }
    auto pki = std::make_shared<emvsim::TestPki>();
    // Without a state folder, no CA file is written and no "ca" line is printed.
    if (!dir.isEmpty()) {
        if (!pki->writeCaFile(dir.toStdString())) {
            std::fprintf(stderr, "mira-sim-pcsc: cannot write ca.pk\n");
            return 1;
        }
        printLine("ca " + QDir(dir).filePath(QStringLiteral("ca.pk")).toUtf8());
    }

    SimPcscReader reader(identity, dir, pki);
    reader.defaultMacKey = QByteArray::fromHex(parser.value(macKey).toLatin1());
    reader.firmwareMac = QByteArray::fromHex(parser.value(fwMac).toLatin1());
    // The --set lines are applied in order before the link exists, so the first APDU already sees
    // them; the first bad line ends the program with status 2.
    for (const QString &line : parser.values(set)) {
        if (!reader.apply(line.toUtf8(), &error)) {
            std::fprintf(stderr, "mira-sim-pcsc: %s\n", qPrintable(error));
            return 2;
        }
    }
    SimVpcdLink link(&reader, vpcdPort);
    // Reader events are printed only while events are on, while link events such as "plugged" are
    // always printed.
    QObject::connect(&reader, &SimPcscReader::event, &app, [&reader](const QByteArray &line) {
        if (reader.eventsOn())
            printLine(line);
    });
    QObject::connect(&link, &SimVpcdLink::event, &app, printLine);

    // Standard input is watched in the same event loop as the socket, so control lines come in
    // between APDUs and never during one.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error stops the program.
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        // A read may end partway through a line; the rest stays in pending until its newline
        // arrives.
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // Trimming removes carriage returns and spaces, and blank lines are skipped without an
            // answer.
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.isEmpty())
                continue;
            QString lineError;
            // plug, unplug and release go to the link and every other line goes to the reader.
            // Each line is answered with "ok LINE", or with "error MESSAGE" when the reader
            // rejects it.
            if (line == "plug")
                link.plug();
            else if (line == "unplug")
                link.unplug();
            else if (line == "release")
                link.release();
            else if (!reader.apply(line, &lineError)) {
                printLine("error " + lineError.toUtf8());
                continue;
            }
            printLine("ok " + line);
        }
    });
    // The reader starts plugged in; the link retries until vpcd listens.
    link.plug();
    return app.exec();
}
