#pragma once

#include "MiraStyleDialog.h"

class QPushButton;

// Tells the merchant that the reader's firmware was loaded and that the reader
// must be plugged in again.
class UpgradeSuccess : public MiraStyleDialog
{
    Q_OBJECT

public:
    explicit UpgradeSuccess(QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }

public slots:
    void confirmButton_clicked();
    void closeDialog();

private:
    QPushButton *m_confirm;
};
