#pragma once

#include <QPoint>
#include <QWidget>

class PushButton;
class QClickLabel;
class QLabel;

// The window's title bar: name and brand, the window buttons, the four
// navigation tabs and the merchant's name. Dragging it moves the window.
class TitleWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Height = 112;
    static constexpr int TabCount = 4;

    explicit TitleWidget(QWidget *parent = nullptr);

    // The tab shown pressed, or -1 when none is.
    int pressedTab() const;
    PushButton *tabButton(int tab) const { return m_tabs[tab]; }
    PushButton *closeButton() const { return m_close; }
    PushButton *minimizeButton() const { return m_minimize; }
    // The merchant's whole name; the label elides a name too long for the
    // room right of the tabs and shows the whole one as its tooltip.
    QString merchantText() const;
    QLabel *merchantLabel() const { return m_merchant; }

signals:
    void showSetting();
    void showMin();
    void showMainMenu();
    void closeWidget();
    void signalNavigateToPage(int page);
    void notify(const QString &text);

public slots:
    void updateBrandTitle();
    void turnPage(int tab);
    void setDefaultButtonPressed(int tab);
    void setDefaultStatus();
    void visitHomepage();
    void gotoDiscuz();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PushButton *iconButton(const QString &image, const QString &toolTip);
    void showMerchant();

    PushButton *m_tabs[TabCount];
    PushButton *m_close;
    PushButton *m_minimize;
    QLabel *m_merchant;
    QString m_merchantName;
    bool m_dragging = false;
    QPoint m_pressPosition;
};
