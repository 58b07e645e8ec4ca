#pragma once

class QWidget;

// For the start-up benchmark: once the window has been shown and painted,
// prints "shown rss-kib=N webengine=0|1" on standard output and quits.
namespace StartupProbe {
void reportWhenShown(QWidget *window);
}
