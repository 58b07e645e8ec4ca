#pragma once

#include <QByteArray>
#include <QString>

// The reader firmware package: a text file holding the firmware envelope as
// hexadecimal digits, "upgrade_package.txt" in the program's data folder
// unless the deployment names another file.
class FirmwarePackage
{
public:
    enum class Error { None, Missing, Empty, NotHex };

    static QString path();
    // The decoded envelope; empty with `error` set when the file cannot be read
    // or is not hexadecimal text. Line breaks and blanks between digits are
    // allowed, anything else is not.
    static QByteArray load(const QString &path, Error *error);
    // The merchant's text for an error.
    static QString errorText(Error error);
};
