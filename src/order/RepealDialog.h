#pragma once

#include "MiraStyleDialog.h"

class QClickEdit;
class QPushButton;

// Asks for the merchant's login password before the trade selected in the
// trade list is voided; with the right password and the reader connected the
// trade becomes a void and goes on to the swipe page.
class RepealDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    static constexpr int SwipePage = 5;
    static constexpr int Void = 1;

    explicit RepealDialog(QWidget *parent = nullptr);
    ~RepealDialog() override;

    QClickEdit *passwordEdit() const { return m_password; }
    QPushButton *confirmButton() const { return m_confirm; }

signals:
    void signalNavigateToPage(int page);

public slots:
    void confirm();
    void pwfocusIn();
    void pwfocusOut();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QClickEdit *m_password;
    QPushButton *m_confirm;
};
