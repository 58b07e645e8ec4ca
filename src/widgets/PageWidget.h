#pragma once

#include "QWidghetWithMsg.h"

// A page of the main window. Pages ask for another page with
// signalNavigateToPage(int) and do their entry work in NavigatedToPage(),
// which the main window calls each time the page is shown.
class PageWidget : public QWidghetWithMsg
{
    Q_OBJECT

public:
    explicit PageWidget(QWidget *parent = nullptr)
        : QWidghetWithMsg(parent)
    {}

signals:
    void signalNavigateToPage(int page);

public slots:
    virtual void NavigatedToPage() {}
};
