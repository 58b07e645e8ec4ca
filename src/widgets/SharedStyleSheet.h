#pragma once

#include <QString>

// The program's shared look (":/qss/mira"): the blue, orange and grey buttons
// that pages mark with the dynamic property "role", the signature mode
// pictures of the pad settings, the trade list's scroll bar. The main window
// carries it, so every page and every dialog opened over the window has it.
class SharedStyleSheet
{
public:
    static QString text();
};
