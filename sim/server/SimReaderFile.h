#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The reader simulators keep their identity and keys in <state dir>/reader.ini.
// The server hands out that reader's check key, so that a sale through both
// simulators passes the reader's MAC check, and a key envelope the reader can
// adopt (bytes 0-15 the new check key, bytes 16-17 the key version). It also
// learns the keys of the reader's card blocks and the PIN of the simulated card,
// as the bank behind a real server knows them.
class SimReaderFile
{
public:
    struct Reader
    {
        QString terminalId; // as the program sends it: the reader's id bytes as text
        QString psamId;     // lower-case hex, as the program sends it
        QString checkKey;   // upper-case hex
        int keyVersion = 0;
        QByteArray trackKey; // two-key 3DES key of the track block
        QByteArray pinKey;   // two-key 3DES key of the PIN block
        QByteArray pin;      // the simulated card's PIN digits
    };

    explicit SimReaderFile(QString path)
        : m_path(std::move(path))
    {}

    // The simulated reader, when the file exists and names this terminal id.
    std::optional<Reader> find(const QString &terminalId) const;

    // A key envelope (a multiple of 256 bytes, hex) that installs newKey and
    // version in the simulated reader.
    static QString envelope(const QByteArray &newKey, int version);

private:
    QString m_path;
};
