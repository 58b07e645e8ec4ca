#pragma once

#include <QIcon>

// Icons of the program's pictures (":/mainMenu/update", ...). The picture is
// read the first time the icon is drawn or measured: the names carry no file
// extension, so building the icon means looking the file's type up in the
// system's type database, which would otherwise delay the window's first
// appearance for menus that are not open yet.
class ResourceIcon
{
public:
    static QIcon fromName(const QString &name);
};
