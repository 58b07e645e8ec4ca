#pragma once

#include <QStringList>

class QWidget;

// Looks over what a window shows for text the merchant cannot read whole: a
// label, a button or a list item whose text is wider or taller than the
// space it is drawn in (cut, where nothing elides it on purpose), and two
// labels whose texts are drawn over each other. Each finding is one line
// naming the widget and its text. Used by the program when asked to check
// itself (the demo does) and by tests.
class LayoutInspector
{
public:
    static QStringList inspect(const QWidget *window);
};
