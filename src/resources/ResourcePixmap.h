#pragma once

#include <QByteArray>
#include <QPixmap>

class QImageReader;

// Pictures of the program by name (":/login/banner", ...). The names carry no
// file extension, so an image reader left to guess the type would load every
// image format plugin to ask each whether it can read the file; naming the
// type spares that, which the window's first appearance feels.
class ResourcePixmap
{
public:
    static QPixmap load(const QString &name);
    // The picture's size, read without drawing it.
    static QSize size(const QString &name);
    // "svg", "png" or "gif" for a picture of the program, empty for any other name.
    static QByteArray format(const QString &name);

private:
    static void open(QImageReader *reader, const QString &name);
};
