#pragma once

class QWidget;

// For the start-up benchmark: once the window's first paint has been handled,
// prints "shown rss-kib=N webengine=0|1" on standard output and quits.
// Call before the window is shown: the platform may paint within show().
namespace StartupProbe {
void reportWhenShown(QWidget *window);
}
