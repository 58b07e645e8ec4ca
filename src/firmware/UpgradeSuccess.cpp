/*
 * Shows the fixed-size notice that the firmware load succeeded and that the reader must be
 * connected again. Every widget is a child of contentWidget() and sits in one vertical layout, and
 * the single confirm button closes the dialog through closeDialog, which hands over to the base
 * dialog.
 */
#include "UpgradeSuccess.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpgradeSuccess::UpgradeSuccess(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_confirm(new QPushButton(QStringLiteral("确定"), contentWidget()))
{
    setTitle(QStringLiteral("用户升级"));
    setFixedSize(400, 280);

    auto *headline = new QLabel(
        QStringLiteral("<p style='font-size:22pt;color:#00a2e0'>升级成功！</p>"), contentWidget());
    headline->setAlignment(Qt::AlignCenter);
    auto *line = new QLabel(QStringLiteral("请重新连接MIRA！"), contentWidget());
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color:#545759;font-size:14px;"));

    m_confirm->setFixedSize(128, 38);
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(QStringLiteral(
        "QPushButton{color:white;font-size:14px;border:1px solid #0385cc;border-radius:3px;"
        "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(64,180,232),"
        "stop:1 rgb(0,158,228));}"
        "QPushButton:hover{background:rgb(64,180,232);}"
        "QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        "stop:0 rgb(0,158,228),stop:1 rgb(64,180,232));}"));
    connect(m_confirm, &QPushButton::clicked, this, &UpgradeSuccess::confirmButton_clicked);

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(0, 35, 0, 30);
    layout->addWidget(headline);
    layout->addWidget(line);
    // The stretch takes the spare height, keeping the texts at the top and the button at the
    // bottom.
    layout->addStretch();
    layout->addWidget(m_confirm, 0, Qt::AlignHCenter);
}

void UpgradeSuccess::confirmButton_clicked()
{
    closeDialog();
}

void UpgradeSuccess::closeDialog()
{
    MiraStyleDialog::closeDialog();
}
