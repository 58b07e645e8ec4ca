#pragma once

#include "PageWidget.h"

#include <QList>

class QGridLayout;
class QHBoxLayout;
class QVariantAnimation;
class QTimer;
class ServerApi;
class bannerImgWidget;
class toolButtonWidget;

// Page 4: the service buttons and up to three rotating banners that the
// payment server lists for the merchant, built once per login and emptied at
// logout. A button opens a service page on the web page or the balance query.
class ToolsWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int Columns = 6;
    static constexpr int VisibleBanners = 3;
    static constexpr int RotationMs = 5000;
    static constexpr int FadeMs = 300;
    static constexpr int BalancePage = 12;
    static constexpr int WebPage = 14;

    explicit ToolsWidget(QWidget *parent = nullptr);

    const QList<toolButtonWidget *> &toolButtons() const { return m_buttons; }
    const QList<bannerImgWidget *> &banners() const { return m_banners; }
    QGridLayout *buttonGrid() const { return m_grid; }
    QHBoxLayout *bannerStrip() const { return m_strip; }
    QWidget *bannerArea() const { return m_bannerArea; }
    QTimer *bannerTimer() const { return m_bannerTimer; }
    // For tests: a shorter rotation.
    void setRotationInterval(int ms);
    // The picture file of a downloaded name ("Button_2", "Img_0").
    static QString pictureFile(const QString &name);

signals:
    void signaldeleteToolWidget();

public slots:
    void NavigatedToPage() override;
    void RefreshNineSquareButtons();
    void updateButtons(bool ok, const QString &text);
    void downloadPicCompleted(bool ok, const QString &name);
    void transScene();
    void updateImgs();
    void deleteToolWidget();
    void NavigateToBalance();
    void NavigateToWebViewPage(const QString &url);

private:
    void clearButtons();
    void clearBanners();
    void fillButtons(const QVariantList &entries);
    void fillBanners(const QVariantList &entries);

    ServerApi *m_server;
    QWidget *m_buttonArea;
    QGridLayout *m_grid;
    QWidget *m_bannerArea;
    QHBoxLayout *m_strip;
    // The banners' opacity during the fade of a rotation (bannerImgWidget).
    QVariantAnimation *m_fade;
    QTimer *m_bannerTimer;
    QList<toolButtonWidget *> m_buttons;
    QList<bannerImgWidget *> m_banners;
    // How many places the banners' contents moved since the list came: a
    // picture that arrives later goes where its entry is now.
    int m_bannerShift = 0;
};
