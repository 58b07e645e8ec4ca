#include "SimReaderFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>

std::optional<SimReaderFile::Reader> SimReaderFile::find(const QString &terminalId) const
{
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return std::nullopt;
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("reader"));
    Reader r;
    const QByteArray idHex = ini.value(QStringLiteral("terminal_id")).toString().toLatin1();
    r.terminalId = QString::fromLatin1(QByteArray::fromHex(idHex));
    if (r.terminalId != terminalId &&
        QString::fromLatin1(idHex).compare(terminalId, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    r.psamId = ini.value(QStringLiteral("psam_id")).toString().toLower();
    r.checkKey = ini.value(QStringLiteral("check_key")).toString().toUpper();
    r.keyVersion = ini.value(QStringLiteral("key_version")).toInt();
    return r;
}

QString SimReaderFile::envelope(const QByteArray &newKey, int version)
{
    QByteArray bytes = newKey.left(16);
    bytes.append(char(version >> 8));
    bytes.append(char(version & 0xff));
    while (bytes.size() < 256)
        bytes.append(char(QRandomGenerator::global()->generate() & 0xff));
    return QString::fromLatin1(bytes.toHex().toUpper());
}
