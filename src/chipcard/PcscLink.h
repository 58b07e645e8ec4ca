#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The program's only door to the PC/SC library: one context and at most one
// card connection. Every call returns the PC/SC return code (0 on success).
class PcscLink
{
public:
    PcscLink() = default;
    ~PcscLink();
    PcscLink(const PcscLink &) = delete;
    PcscLink &operator=(const PcscLink &) = delete;

    long establish();
    // Connects exclusively (T=0 or T=1) to the first reader whose name starts
    // with namePrefix: pcsc-lite appends its own slot numbers to the name.
    long connect(const QString &namePrefix);
    // One APDU; with forceT0 the request names T=0, otherwise the active protocol.
    // A reply longer than capacity is a failure.
    long transmit(const QByteArray &apdu, QByteArray &reply, int capacity, bool forceT0);
    long disconnect(bool resetCard);
    long release();

    bool hasContext() const { return m_hasContext; }
    bool isConnected() const { return m_hasCard; }
    unsigned long protocol() const { return m_protocol; }

    // Names of the readers PC/SC knows of; false when the list cannot be read.
    static bool listReaders(QStringList *names);
    static QString errorText(long code);

private:
    bool readerNames(QStringList *names);

    std::intptr_t m_context = 0;
    std::intptr_t m_card = 0;
    unsigned long m_protocol = 0;
    bool m_hasContext = false;
    bool m_hasCard = false;
};
