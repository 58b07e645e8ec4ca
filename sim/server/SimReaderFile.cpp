/*
 * Looks up a reader's keys in the reader file on each call, and builds the hex key envelopes the
 * server hands out.
 */
#include "SimReaderFile.h"

#include "SimIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

std::optional<SimReaderFile::Reader> SimReaderFile::find(const QString &terminalId) const
{
    // An unset or missing file yields no reader, instead of letting loadOrCreate make one.
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return std::nullopt;
    // Read as the reader simulators read it, so that values the file leaves out
    // take the same defaults on both sides.
    QString error;
    const SimIdentity id = SimIdentity::loadOrCreate(QFileInfo(m_path).absolutePath(), &error);
    if (!error.isEmpty())
        return std::nullopt;
    Reader r;
    r.terminalId = QString::fromLatin1(id.terminalId);
    const QString idHex = QString::fromLatin1(id.terminalId.toHex());
    // The request may name the terminal by its raw id text or by its hex in either case; anything
    // else is a different reader.
    if (r.terminalId != terminalId && idHex.compare(terminalId, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    r.psamId = QString::fromLatin1(id.psamId.toHex());
    r.checkKey = QString::fromLatin1(id.checkKey.toHex().toUpper());
    r.keyVersion = id.keyVersion;
    r.trackKey = id.trackKey;
    r.pinKey = id.pinKey;
    r.pin = id.pin;
    return r;
}

QString SimReaderFile::envelope(const QByteArray &newKey, int version)
{
    // Layout: the first 16 key bytes, the version as two big-endian bytes (258 becomes 01 02),
    // then random bytes up to 256 in all, returned as 512 upper-case hex digits.
    QByteArray bytes = newKey.left(16);
    bytes.append(char(version >> 8));
    bytes.append(char(version & 0xff));
    while (bytes.size() < 256)
        bytes.append(char(QRandomGenerator::global()->generate() & 0xff));
    return QString::fromLatin1(bytes.toHex().toUpper());
}
