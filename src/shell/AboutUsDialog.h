#pragma once

#include "MiraStyleDialog.h"

class QPushButton;

// The "about" dialog: maker, service line, version and the debug-mode switch.
class AboutUsDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    explicit AboutUsDialog(QWidget *parent = nullptr);

    QString debugButtonText() const;

public slots:
    void closeDialog();
    void gotozorviaWeb();
    void gotoqtWeb();
    void gotoqtLicens();
    void debugModeReset();

private:
    void updateDebugButton();

    QPushButton *m_debugButton;
};
