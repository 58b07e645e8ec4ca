/*
 * Wraps the pcsc-lite calls in one object that owns a context and at most one exclusive card
 * handle, with flags recording which of the two is live. establish must succeed before connect,
 * and connect before transmit. disconnect and release drop their flag before the library call, and
 * the destructor runs both, in that order, for whatever is still held.
 */
#include "PcscLink.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

namespace {
// Returned when no reader name starts with the requested prefix.
constexpr long kNoReader = long(SCARD_E_UNKNOWN_READER);
}

PcscLink::~PcscLink()
{
    if (m_hasCard)
        disconnect(false);
    if (m_hasContext)
        release();
}

long PcscLink::establish()
{
    if (m_hasContext)
        return SCARD_S_SUCCESS;
    SCARDCONTEXT context = 0;
    const LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rc == SCARD_S_SUCCESS) {
        m_context = std::intptr_t(context);
        m_hasContext = true;
    }
    return rc;
}

bool PcscLink::readerNames(QStringList *names)
{
    names->clear();
    // One call: the library allocates the list.
    LPSTR list = nullptr;
    // size comes back as the length of the whole multi-string, its terminating NULs included.
    DWORD size = SCARD_AUTOALLOCATE;
    const LONG rc =
        SCardListReaders(SCARDCONTEXT(m_context), nullptr, reinterpret_cast<LPSTR>(&list), &size);
    if (rc != SCARD_S_SUCCESS || !list)
        return false;
    for (const QByteArray &name : QByteArray(list, qsizetype(size)).split('\0'))
        if (!name.isEmpty())
            names->append(QString::fromUtf8(name));
    SCardFreeMemory(SCARDCONTEXT(m_context), list);
    return true;
}

long PcscLink::connect(const QString &namePrefix)
{
    if (!m_hasContext)
        return long(SCARD_E_INVALID_HANDLE);
    QStringList names;
    if (!readerNames(&names))
        return long(SCARD_E_NO_READERS_AVAILABLE);
    for (const QString &name : names) {
        if (!name.startsWith(namePrefix))
            continue;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG rc =
            SCardConnect(SCARDCONTEXT(m_context), name.toUtf8().constData(), SCARD_SHARE_EXCLUSIVE,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (rc == SCARD_S_SUCCESS) {
            m_card = std::intptr_t(card);
            m_protocol = protocol;
            m_hasCard = true;
        }
        // Only the first matching reader is tried; its result is returned even on failure, without
        // trying later matches.
        return rc;
    }
    return kNoReader;
}

long PcscLink::transmit(const QByteArray &apdu, QByteArray &reply, int capacity, bool forceT0)
{
    // The reply is cleared first, so every failure leaves it empty.
    reply.clear();
    if (!m_hasCard)
        return long(SCARD_E_INVALID_HANDLE);
    const SCARD_IO_REQUEST *pci = SCARD_PCI_T0;
    if (!forceT0 && m_protocol == SCARD_PROTOCOL_T1)
        pci = SCARD_PCI_T1;
    QByteArray buffer(capacity, '\0');
    DWORD length = DWORD(capacity);
    const LONG rc = SCardTransmit(
        SCARDHANDLE(m_card), pci, reinterpret_cast<const BYTE *>(apdu.constData()),
        DWORD(apdu.size()), nullptr, reinterpret_cast<BYTE *>(buffer.data()), &length);
    // length shrinks to the number of bytes received, and only those are kept.
    if (rc == SCARD_S_SUCCESS)
        reply = buffer.left(qsizetype(length));
    return rc;
}

long PcscLink::disconnect(bool resetCard)
{
    if (!m_hasCard)
        return long(SCARD_E_INVALID_HANDLE);
    // The flag drops before the call, so a failing disconnect still leaves the link counted as
    // disconnected.
    m_hasCard = false;
    return SCardDisconnect(SCARDHANDLE(m_card), resetCard ? SCARD_RESET_CARD : SCARD_LEAVE_CARD);
}

long PcscLink::release()
{
    if (!m_hasContext)
        return long(SCARD_E_INVALID_HANDLE);
    m_hasContext = false;
    return SCardReleaseContext(SCARDCONTEXT(m_context));
}

bool PcscLink::listReaders(QStringList *names)
{
    // A temporary link whose destructor releases the context once the names are read.
    PcscLink link;
    if (link.establish() != SCARD_S_SUCCESS)
        return false;
    return link.readerNames(names);
}

QString PcscLink::errorText(long code)
{
    return QString::fromUtf8(pcsc_stringify_error(LONG(code)));
}
