/*
 * Lets the merchant choose how signatures are taken: by mouse, or on the signing pad after a
 * four-corner calibration. In state 0 the dialog shows the choice. Choosing the pad switches to
 * state 1, the calibration page: it asks PadOwner for the pad and runs a ConfigThread that reports
 * one touched corner per run. Each corner moves the blinking marker and highlights the next
 * instruction. After four corners, Save checks them with PadCalibration, stores them with the
 * input mode, and gives the pad back. Pad errors close the dialog with a notice, and m_closing
 * stops any further work once closing has begun.
 */
#include "ConfigBoardDialog.h"
#include "ResourcePixmap.h"

#include "ConfigThread.h"
#include "PadCalibration.h"
#include "PadOwner.h"
#include "SaleLog.h"
#include "SignMode.h"
#include "SignPadDriver.h"
#include "ZVManager.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {
// The steps run clockwise from the top left, and kMarkerPlaces follows the same order, so step n
// uses entry n-1.
const QString kSteps[ConfigBoardDialog::CornerCount] = {
    QStringLiteral("1.用签名笔点击屏幕的左上角"), QStringLiteral("2.用签名笔点击屏幕的右上角"),
    QStringLiteral("3.用签名笔点击屏幕的右下角"), QStringLiteral("4.用签名笔点击屏幕的左下角")};
// Where the marker sits on the board picture for each step.
const QPoint kMarkerPlaces[ConfigBoardDialog::CornerCount] = {QPoint(28, 25), QPoint(130, 25),
                                                              QPoint(130, 80), QPoint(28, 80)};
const QString kNext = QStringLiteral("下一步");
const QString kSave = QStringLiteral("保 存");
} // namespace

ConfigBoardDialog::ConfigBoardDialog(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_modePage(new QWidget(contentWidget()))
    , m_padButton(new QRadioButton(QStringLiteral("MIRA手写板签名"), m_modePage))
    , m_mouseButton(new QRadioButton(QStringLiteral("鼠标签名"), m_modePage))
    , m_calibrationPage(new QWidget(contentWidget()))
    , m_board(new QLabel(m_calibrationPage))
    , m_instructions(new QLabel(m_calibrationPage))
    , m_marker(new QLabel(m_board))
    , m_markerOpacity(new QGraphicsOpacityEffect(m_marker))
    , m_blink(new QPropertyAnimation(m_markerOpacity, "opacity", this))
    , m_mainButton(new QPushButton(kNext, contentWidget()))
{
    setTitle(QStringLiteral("签名版设置"));
    setFixedSize(436, 260);

    m_modePage->setFixedSize(194, 140);
    m_padButton->setProperty("mode", QStringLiteral("pad"));
    m_mouseButton->setProperty("mode", QStringLiteral("mouse"));
    (SignMode::chosen() == 0 ? m_mouseButton : m_padButton)->setChecked(true);
    auto *modeLayout = new QVBoxLayout(m_modePage);
    modeLayout->addWidget(m_padButton);
    modeLayout->addWidget(m_mouseButton);

    m_calibrationPage->setFixedSize(408, 140);
    m_board->setPixmap(ResourcePixmap::load(QStringLiteral(":/signBoard/board")));
    m_instructions->setFixedSize(192, 108);
    m_instructions->setTextFormat(Qt::RichText);
    m_marker->setPixmap(ResourcePixmap::load(QStringLiteral(":/signBoard/point")));
    m_marker->adjustSize();
    m_marker->setGraphicsEffect(m_markerOpacity);
    auto *calibrationLayout = new QHBoxLayout(m_calibrationPage);
    calibrationLayout->setContentsMargins(0, 0, 0, 0);
    calibrationLayout->addWidget(m_board);
    calibrationLayout->addWidget(m_instructions);

    m_blink->setDuration(BlinkMs);
    connect(m_blink, &QPropertyAnimation::finished, this, &ConfigBoardDialog::changeTrans);

    m_mainButton->setFixedSize(128, 38);
    m_mainButton->setProperty("role", QStringLiteral("blue"));
    m_mainButton->setCursor(Qt::PointingHandCursor);
    connect(m_mainButton, &QPushButton::clicked, this, &ConfigBoardDialog::buttonSlot);

    auto *layout = new QVBoxLayout(contentWidget());
    // 50 pixels from the dialog's top edge, title bar included.
    layout->setContentsMargins(0, 50 - TitleHeight, 0, 20);
    layout->addWidget(m_modePage, 0, Qt::AlignHCenter);
    layout->addWidget(m_calibrationPage, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(m_mainButton, 0, Qt::AlignHCenter);
    // Prepares step 1 now; showEvent hides the calibration page it fills while the dialog is still
    // on the mode page.
    showStep(1);
}

ConfigBoardDialog::~ConfigBoardDialog()
{
    // Stops any run and releases the pad even when the dialog is destroyed without going through
    // closeDialog.
    stopCalibration();
}

QString ConfigBoardDialog::instructionText() const
{
    return m_instructions->text();
}

void ConfigBoardDialog::showEvent(QShowEvent *event)
{
    MiraStyleDialog::showEvent(event);
    // The calibration page is hidden on show rather than in the constructor; once state is 1,
    // showing the dialog again keeps it visible.
    if (m_pageState == 0)
        m_calibrationPage->hide();
}

void ConfigBoardDialog::showStep(int step)
{
    QString text =
        QStringLiteral("<p style='font-size:10pt;color:#545759'>请根据以下步骤设置签名版:</p>");
    // All four lines are rebuilt each time with only the current one coloured, so step 0 leaves
    // every line grey.
    for (int i = 0; i < CornerCount; ++i) {
        text += QStringLiteral("<span style='color:%1'>%2</span><br>")
                    .arg(i + 1 == step ? QStringLiteral("#f47321") : QStringLiteral("#969696"),
                         kSteps[i]);
    }
    m_instructions->setText(text);
    // Step 0 means all corners are taken: the blinking stops and the marker is hidden.
    if (step < 1) {
        m_blink->stop();
        m_marker->hide();
        return;
    }
    m_marker->move(kMarkerPlaces[step - 1]);
    m_marker->show();
}

void ConfigBoardDialog::buttonSlot()
{
    // On the calibration page the same button acts as Save.
    if (m_pageState == 1) {
        saveCalibration();
        return;
    }
    // Mouse input is stored at once and the dialog closes. For the pad nothing is stored yet;
    // calibration starts instead.
    if (m_mouseButton->isChecked()) {
        SignMode::choose(0);
        ZVManager::writeSetting(QString(ZVManager::KeySignInput), QStringLiteral("mouse"));
        finishSaved();
    } else if (m_padButton->isChecked()) {
        showconfigBoard();
    }
}

void ConfigBoardDialog::showconfigBoard()
{
    m_pageState = 1;
    m_calibrationPage->show();
    m_modePage->hide();
    m_mainButton->setText(kSave);
    // Save stays disabled and half transparent until the fourth corner arrives in ClickFinished.
    m_mainButton->setEnabled(false);
    auto *dimmed = new QGraphicsOpacityEffect(m_mainButton);
    dimmed->setOpacity(0.5);
    m_mainButton->setGraphicsEffect(dimmed);
    showStep(1);
    // The blink starts by fading in: changeTrans reads true, animates from 0 to 1 and flips the
    // flag. Each finished run reverses direction, so the marker blinks until the animation is
    // stopped.
    m_blinkUp = true;
    changeTrans();
    startCalibration();
}

void ConfigBoardDialog::startCalibration()
{
    // An earlier run is finished first, so it does not keep reading the pad alongside the new one.
    finishThread();
    PadOwner &owner = PadOwner::instance();
    // If the dialog already holds the pad, as after a refused save restarts calibration, the run
    // starts at once. Otherwise PadOwner is given one callback that starts the thread and one that
    // finishes it.
    if (owner.holder() == this) {
        startThread();
        return;
    }
    owner.request(
        this, PadOwner::Use::Calibration, [this] { startThread(); }, [this] { finishThread(); });
}

void ConfigBoardDialog::stopCalibration()
{
    finishThread();
    PadOwner::instance().release(this);
}

void ConfigBoardDialog::startThread()
{
    finishThread();
    m_thread = new ConfigThread(this);
    connect(m_thread, &ConfigThread::ClickPointResultReady, this,
            &ConfigBoardDialog::ClickFinished);
    connect(m_thread, &ConfigThread::ConfigResultReady, this, &ConfigBoardDialog::signResult);
    connect(m_thread, &ConfigThread::padUnreadable, this, &ConfigBoardDialog::padUnreadable);
    connect(m_thread, &ConfigThread::readFailed, this, &ConfigBoardDialog::readFailed);
    m_thread->start();
}

void ConfigBoardDialog::finishThread()
{
    if (!m_thread)
        return;
    // Disconnecting first keeps a late result from the finishing thread away from this dialog's
    // slots.
    disconnect(m_thread, nullptr, this, nullptr);
    PadThread::finish(m_thread);
    m_thread = nullptr;
}

void ConfigBoardDialog::changeTrans()
{
    m_blink->stop();
    m_blink->setStartValue(m_blinkUp ? 0.0 : 1.0);
    m_blink->setEndValue(m_blinkUp ? 1.0 : 0.0);
    m_blinkUp = !m_blinkUp;
    m_blink->start();
}

void ConfigBoardDialog::ClickFinished(QPoint *point)
{
    // The thread hands over a heap point, and unique_ptr deletes it on every return path,
    // including the early ones.
    const std::unique_ptr<QPoint> owned(point);
    // A corner that arrives while the dialog closes belongs to no calibration.
    if (m_closing || m_pageState != 1 || m_cornerCount >= CornerCount)
        return;
    m_corners << *owned;
    qCDebug(lcSale) << "corners" << m_corners.size();
    ++m_cornerCount;
    // For example, the third corner makes the count 3 and shows step 4. The fourth makes it 4,
    // hides the marker and enables Save.
    if (m_cornerCount < CornerCount) {
        showStep(m_cornerCount + 1);
    } else {
        showStep(0);
        m_mainButton->setEnabled(true);
        m_mainButton->setGraphicsEffect(nullptr);
    }
    // The run ends by itself after one corner; the next corner gets a new run.
    m_thread->wait();
    qCDebug(lcSale) << "wait";
    // After the fourth corner no new run starts; the finished thread remains until finishThread.
    if (m_cornerCount < CornerCount)
        m_thread->start();
}

void ConfigBoardDialog::signResult()
{
    // A ConfigResultReady from the thread is treated as the pad not being found.
    closeWithNotice(QStringLiteral("未检测到签名版"));
}

void ConfigBoardDialog::padUnreadable()
{
    closeWithNotice(SignPadDriver::unreadableNotice());
}

void ConfigBoardDialog::readFailed()
{
    // Corners taken so far may be fine, but one missing means nothing is
    // stored: the merchant starts again from the first corner.
    closeWithNotice(QStringLiteral("签名版读取失败，请重新设置签名版"));
}

void ConfigBoardDialog::closeWithNotice(const QString &text)
{
    // Several failure signals can arrive one after another; only the first one shows a notice and
    // closes.
    if (m_closing)
        return;
    emit notify(text);
    closeDialog();
}

void ConfigBoardDialog::saveCalibration()
{
    QStringList stored;
    // Each corner is stored as "x|y", so (120, 45) becomes "120|45".
    for (const QPoint &corner : std::as_const(m_corners))
        stored << QStringLiteral("%1|%2").arg(corner.x()).arg(corner.y());
    // The same rules the sign page reads the corners by: corners it would
    // refuse (a zero coordinate, no area between them) are never saved.
    PadCalibration calibration;
    // When the corners are refused they are dropped and calibration restarts from the first
    // corner, with the pad still held.
    if (!calibration.setCorners(stored)) {
        m_corners.clear();
        m_cornerCount = 0;
        showconfigBoard();
        showMessage(true, QStringLiteral("配置中出现错误，请重新配置"));
        return;
    }
    SignMode::choose(1);
    qCDebug(lcSale).nospace() << "1->" << m_corners[0].x() << " " << m_corners[0].y() << " 2->"
                              << m_corners[1].x() << " " << m_corners[1].y() << " 3->"
                              << m_corners[2].x() << " " << m_corners[2].y() << " 4->"
                              << m_corners[3].x() << " " << m_corners[3].y();
    ZVManager::writeSetting(QString(ZVManager::KeySignInput), QStringLiteral("normal"));
    // One settings key per corner, in the order the corners were taken.
    for (int i = 0; i < CornerCount; ++i)
        ZVManager::writeSetting(QString(ZVManager::KeyCalibration[i]), stored.at(i));
    // Only now the pad goes back (with the calibration's handle on the driver
    // library): a sign page that resumes reading finds the new corners.
    stopCalibration();
    finishSaved();
}

void ConfigBoardDialog::finishSaved()
{
    // While a trade runs, the new input mode is reported as taking effect with the next trade.
    emit notify(ZVManager::tradeBusy ? QStringLiteral("交易中，下次交易生效")
                                     : QStringLiteral("保存成功"));
    closeDialog();
}

void ConfigBoardDialog::closeDialog()
{
    // Set first so that signals arriving while the thread and the pad are shut down are ignored.
    m_closing = true;
    stopCalibration();
    m_blink->stop();
    MiraStyleDialog::closeDialog();
}
