#pragma once

class QWidget;

// For the start-up benchmark: once the window's first paint has been handled,
// prints "shown rss-kib=N webengine=0|1 svg=0|1 tls=0|1 netinfo=0|1" on
// standard output (whether the web engine, the SVG renderer, a TLS backend and
// a network-information backend are loaded) and quits.
// Call before the window is shown: the platform may paint within show().
namespace StartupProbe {
void reportWhenShown(QWidget *window);
}
