#pragma once

#include <QString>
#include <QStringList>

// The desktop's calculator, offered beside the amount keypad.
class DesktopCalculator
{
public:
    // The usual calculator programs of this platform, most wanted first.
    static QStringList candidates();

    // The program to start: `configured` when it is set (a bare name is looked up
    // in the search path, a path is taken as it is), otherwise the first installed
    // candidate. Empty when there is none.
    static QString program(const QString &configured);

    // Starts the program detached, without a shell and without arguments.
    static bool start(const QString &configured);
};
