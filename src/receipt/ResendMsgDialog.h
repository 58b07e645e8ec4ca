#pragma once

#include "MiraStyleDialog.h"

class QClickEdit;
class QPushButton;
class ServerApi;

// Sends the electronic receipt of the trade selected in the trade list (its
// serial number in the session) again, to a mobile number the merchant types.
// One request at a time: the button waits for the server's answer.
class ResendMsgDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    explicit ResendMsgDialog(QWidget *parent = nullptr);

    QClickEdit *numberEdit() const { return m_number; }
    QPushButton *sendButton() const { return m_send; }

public slots:
    void resendMsg();
    void sendResult(bool result, const QString &content);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setSending(bool sending);

    ServerApi *m_server;
    QClickEdit *m_number;
    QPushButton *m_send;
    bool m_sending = false;
};
