#pragma once

#include <QWidget>

// Base of the main window and of every page: a page reports short notices to
// the main window, which shows them in the fading notice pop-up.
class QWidghetWithMsg : public QWidget
{
    Q_OBJECT

public:
    explicit QWidghetWithMsg(QWidget *parent = nullptr)
        : QWidget(parent)
    {}

signals:
    void notify(const QString &text);
};
