// The yardstick of the start-up benchmark: the least a Qt widget program does
// to put a window on screen, one label in a bare window, reported by the same
// probe as MIRA2.
#include "StartupProbe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("卓维MIRA"));
    StartupProbe::reportWhenShown(&label);
    label.show();
    return app.exec();
}
