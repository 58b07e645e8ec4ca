/*
 * Sends one reader frame per call through a PC/SC connection opened for that call and returns the
 * reader's reply. transmit takes the cross-process ReaderLoadLock for the exchange and connects to
 * the configured reader. It pushes the frame with APDU 9E 00, fetches the announced reply with
 * APDU 9E 0B, and closes the connection before returning. The single instance is created on first
 * use and shared through an atomic pointer.
 */
#include "PcscTransport.h"

#include "ChipcardLog.h"
#include "DeploymentConfig.h"
#include "PcscLink.h"
#include "ReaderLoadLock.h"

#include <QMutex>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<PcscTransport *> g_transport{nullptr};
}

// Double-checked creation: after the first call the lock-free acquire load answers, and the mutex
// makes two first callers build only one instance.
PcscTransport *PcscTransport::instance()
{
    if (PcscTransport *t = g_transport.load(std::memory_order_acquire))
        return t;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    PcscTransport *t = g_transport.load(std::memory_order_relaxed);
    if (!t) {
        t = new PcscTransport;
        g_transport.store(t, std::memory_order_release);
    }
    return t;
}

bool PcscTransport::frameTaken(const QByteArray &firstAnswer)
{
    return firstAnswer.size() == 2 && quint8(firstAnswer[0]) == 0x61;
}

QString PcscTransport::readerName()
{
    return DeploymentConfig::instance().text(ConfigKey::ReaderName);
}

bool PcscTransport::transmit(const QByteArray &frame, QByteArray &reply)
{
    // Set first so that every early return below leaves the "not connected" text in reply.
    reply = NotConnected.toByteArray();
    // The frame's length goes into the APDU as a single byte, so 255 is the largest frame that
    // fits.
    if (frame.size() > 255)
        return false;
    // Never between the chunks of another process's load.
    const ReaderLoadLock lock(ReaderLoadLock::Use::Exchange);
    if (!lock.isHeld())
        return false;
    PcscLink link;
    long rc = link.establish();
    if (rc == 0)
        rc = link.connect(readerName());
    QByteArray first;
    if (rc == 0) {
        QByteArray apdu = QByteArray::fromHex("9E000000");
        apdu.append(char(frame.size()));
        apdu.append(frame);
        rc = link.transmit(apdu, first, ReplyCapacity, true);
        // Only 61 xx means the reader took the frame; any other status word
        // carries no length of a reply to fetch.
        if (rc == 0 && !frameTaken(first)) {
            qCInfo(lcChipcard) << "frame not taken, status" << first.toHex();
            rc = -1;
        }
    }
    QByteArray second;
    if (rc == 0) {
        QByteArray apdu = QByteArray::fromHex("9E0B0000");
        // The fetch's Le is the low byte of the 61 xx answer, the reply length the reader
        // announced.
        apdu.append(first.at(1));
        rc = link.transmit(apdu, second, ReplyCapacity, true);
    }
    // Runs whatever rc is, so a failed step still releases the connection and the context.
    if (link.isConnected())
        link.disconnect(false);
    link.release();
    if (rc != 0) {
        qCInfo(lcChipcard) << "pcsc exchange failed:" << PcscLink::errorText(rc);
        return false;
    }
    reply = second;
    return true;
}

bool PcscTransport::listReaders()
{
    QStringList names;
    if (!PcscLink::listReaders(&names))
        return false;
    for (const QString &name : names)
        std::printf("Reader: %s\n", name.toUtf8().constData());
    std::fflush(stdout);
    return true;
}
