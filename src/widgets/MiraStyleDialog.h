#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;
class QTimer;
class PushButton;

// Frameless base of every dialog of the program: a blue title bar with a close
// button, a message bar for short results, and dragging by the mouse. The
// standard accept/reject handling is switched off (Escape does nothing); a
// dialog closes only through its own actions.
class MiraStyleDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int TitleHeight = 28;
    static constexpr int MessageMs = 4000;

    explicit MiraStyleDialog(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setCloseButtonEnabled(bool enabled);
    bool isCloseButtonEnabled() const;
    void showMessage(bool isError, const QString &text);
    QString messageText() const;
    bool isMessageShown() const;

    // The content area below the title bar.
    QWidget *contentWidget() const { return m_content; }

public slots:
    void hideError();
    // Hides the dialog (ending a modal run) and deletes it later.
    void closeDialog();

    void accept() override {}
    void reject() override {}
    void done(int) override {}

signals:
    void closeButtonClicked();

protected:
    // What the title bar's close button does after announcing the click;
    // dialogs that must stay open for a while override it.
    virtual void closeRequested() { closeDialog(); }

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_titleBar;
    QLabel *m_titleLabel;
    PushButton *m_closeButton;
    QWidget *m_content;
    QWidget *m_messageBar;
    QLabel *m_messageIcon;
    QLabel *m_messageText;
    QTimer *m_messageTimer;
    bool m_dragging = false;
    QPoint m_pressPosition;
};
