// The sign page (10) with real mouse events on its drawing area, pad strokes
// through the real driver library and the pad simulator, the saved signature
// picture, and the main window's way from the approved page's "打印小票" to
// a printed receipt.

#include "Approved_Widget.h"
#include "ConfigBoardDialog.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "NoAccessOverride.h"
#include "PadSetup.h"
#include "ScribbleArea.h"
#include "SignBoardThread.h"
#include "SignMode.h"
#include "SignPadDriver.h"
#include "SignWidget.h"
#include "SimPadProcess.h"
#include "ZVManager.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

using Stroke = QList<QPoint>;
using Strokes = QList<Stroke>;

namespace {
using PadSetup::inkIn;
using PadSetup::storeCorners;

const QStringList kWorkedCorners{u"100|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s};

const QString kTooSimple = u"签名过于简单，请重新签名!!!"_s;
const QString kBlank = u"未检测到签名"_s;

// Presses at the first point, moves through the others and releases at the
// last one.
void draw(QWidget *area, const Stroke &stroke)
{
    QTest::mousePress(area, Qt::LeftButton, {}, stroke.first());
    for (qsizetype i = 1; i < stroke.size(); ++i)
        QTest::mouseMove(area, stroke.at(i));
    QTest::mouseRelease(area, Qt::LeftButton, {}, stroke.last());
}

// Three strokes whose bounding box is (100, 20) to (300, bottom).
Strokes threeStrokes(int bottom)
{
    return {
        {{100, 20}, {200, 20}, {300, 20}}, {{150, 100}, {300, bottom}}, {{120, 50}, {100, bottom}}};
}

QImage blankCanvas(const ScribbleArea *area)
{
    QImage blank(area->canvas().size(), area->canvas().format());
    blank.fill(Qt::transparent);
    return blank;
}

QImage sentSignature()
{
    return QImage::fromData(QByteArray::fromBase64(ZVManager::signatureImage.toLatin1()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// The page on screen, as the main window shows it, with what it reports.
struct ShownPage
{
    SignWidget page;
    QSignalSpy navigate{&page, &SignWidget::signalNavigateToPage};
    QSignalSpy notices{&page, &SignWidget::notify};

    // "下一步" on what is drawn, taken as a pad signature is (whatever its
    // size), for the trade now in the session.
    void accept()
    {
        const int mode = ZVManager::signWithPad;
        ZVManager::signWithPad = 1;
        page.nextButton()->click();
        ZVManager::signWithPad = mode;
    }

    bool show()
    {
        page.show();
        page.NavigatedToPage();
        return QTest::qWaitForWindowExposed(&page);
    }
    QString lastNotice() const
    {
        return notices.isEmpty() ? QString() : notices.last().at(0).toString();
    }
};

// The page signing on the simulated pad, calibrated with the worked corners.
struct PadPage
{
    SimPadProcess sim;
    ShownPage shown;

    bool start(const QStringList &padArguments = {})
    {
        ZVManager::signWithPad = 1;
        storeCorners(kWorkedCorners);
        return sim.start(padArguments) && shown.show();
    }
    ScribbleArea *area() const { return shown.page.area(); }
};
} // namespace

class TestSignWidget : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_home.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_home.filePath(u"temp"_s));
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        ZVManager::initFixedValues();
    }

    void init()
    {
        ZVManager::tradeBusy = false;
        SignMode::tradeStarting();
        ZVManager::signWithPad = 0;
        ZVManager::txamt = u"1250"_s;
        ZVManager::signatureImage = u"0"_s;
    }

    void pageShowsTheAmountAndAnEmptyArea()
    {
        ShownPage shown;
        QVERIFY(shown.show());
        QCOMPARE(shown.page.amountLine()->text(),
                 u"<p style='font-size:15pt;font-weight:bold;color:#545759'>￥12.50</p>"_s);
        QCOMPARE(shown.page.area()->size(), QSize(560, 256));
        // The canvas grows 128 pixels beyond the area.
        QCOMPARE(shown.page.area()->canvas().size(), QSize(688, 384));
        QCOMPARE(shown.page.area()->canvas(), blankCanvas(shown.page.area()));
    }

    void mouseSignatureRules_data()
    {
        QTest::addColumn<int>("padMode");
        QTest::addColumn<Strokes>("strokes");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("strokeCount");
        QTest::addColumn<QString>("notice"); // empty: accepted

        QTest::newRow("three strokes in 200 x 216 (43200)")
            << 0 << threeStrokes(236) << 43200 << 3 << QString();
        QTest::newRow("three strokes in 200 x 215 (43000)")
            << 0 << threeStrokes(235) << 43000 << 3 << kTooSimple;
        QTest::newRow("two strokes over a large box")
            << 0 << Strokes{{{20, 20}, {540, 240}}, {{20, 240}, {540, 20}}} << 115440 << 2
            << kTooSimple;
        const Strokes large{{{20, 20}, {540, 20}, {540, 240}, {20, 240}}};
        QTest::newRow("one large stroke, mouse mode") << 0 << large << 114400 << 1 << kTooSimple;
        QTest::newRow("one large stroke, pad mode") << 1 << large << 114400 << 1 << QString();
        // Segments whose rectangle starts at the left edge do not count.
        QTest::newRow("strokes along the left border")
            << 0 << Strokes{{{0, 10}, {0, 200}}, {{0, 20}, {0, 250}}, {{0, 5}, {0, 100}, {0, 240}}}
            << 0 << 3 << kTooSimple;
        QTest::newRow("untouched, pad mode") << 1 << Strokes{} << 0 << 0 << kBlank;
    }

    void mouseSignatureRules()
    {
        QFETCH(int, padMode);
        QFETCH(Strokes, strokes);
        QFETCH(int, area);
        QFETCH(int, strokeCount);
        QFETCH(QString, notice);
        ZVManager::signWithPad = padMode;
        ShownPage shown;
        QVERIFY(shown.show());
        for (const Stroke &stroke : strokes)
            draw(shown.page.area(), stroke);
        QCOMPARE(shown.page.area()->boxArea(), area);
        QCOMPARE(shown.page.area()->strokeCount(), strokeCount);

        shown.page.nextButton()->click();
        if (notice.isEmpty()) {
            QCOMPARE(shown.navigate.count(), 1);
            QCOMPARE(shown.navigate.first().at(0).toInt(), 9);
            QCOMPARE(shown.notices.count(), 0);
            // The signature travels as Base64 PNG text of the whole canvas.
            const QImage sent = QImage::fromData(
                QByteArray::fromBase64(ZVManager::signatureImage.toLatin1()), "PNG");
            QCOMPARE(sent.size(), QSize(688, 384));
            QCOMPARE(sent.convertToFormat(QImage::Format_ARGB32),
                     shown.page.area()->canvas().convertToFormat(QImage::Format_ARGB32));
        } else {
            QCOMPARE(shown.navigate.count(), 0);
            QCOMPARE(shown.lastNotice(), notice);
            QCOMPARE(ZVManager::signatureImage, u"0"_s);
        }
    }

    void aDotIsNotBlank()
    {
        ZVManager::signWithPad = 1;
        ShownPage shown;
        QVERIFY(shown.show());
        QTest::mouseClick(shown.page.area(), Qt::LeftButton, {}, QPoint(300, 120));
        QVERIFY(shown.page.area()->canvas() != blankCanvas(shown.page.area()));
        shown.page.nextButton()->click();
        QCOMPARE(shown.navigate.count(), 1);
    }

    void rightClickClears()
    {
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        for (const Stroke &stroke : threeStrokes(236))
            draw(area, stroke);
        QTest::mouseClick(area, Qt::RightButton, {}, QPoint(200, 200));
        QCOMPARE(area->strokeCount(), 0);
        QCOMPARE(area->boxArea(), 0);
        QCOMPARE(area->canvas(), blankCanvas(area));
        shown.page.nextButton()->click();
        QCOMPARE(shown.lastNotice(), kBlank);

        // A right-click in the middle of a stroke ends it: the rest of the
        // stroke draws nothing.
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(area, QPoint(150, 50));
        QTest::mouseClick(area, Qt::RightButton, {}, QPoint(150, 50));
        QTest::mouseMove(area, QPoint(250, 150));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(250, 150));
        QCOMPARE(area->canvas(), blankCanvas(area));
        QCOMPARE(area->boxArea(), 0);
    }

    void signAgainAndEntryClear()
    {
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        for (const Stroke &stroke : threeStrokes(236))
            draw(area, stroke);
        shown.page.resetButton()->click();
        QCOMPARE(area->canvas(), blankCanvas(area));
        QCOMPARE(area->strokeCount(), 0);
        draw(area, {{10, 10}, {400, 200}});
        shown.page.NavigatedToPage();
        QCOMPARE(area->canvas(), blankCanvas(area));
        QCOMPARE(area->boxArea(), 0);
    }

    void mouseMovesRepaintOnlyAroundTheSegment()
    {
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        draw(area, {{300, 200}, {310, 210}});
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::qWait(50);
        QRect painted;
        struct Watch : QObject
        {
            QRect *painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    *painted |= static_cast<QPaintEvent *>(event)->rect();
                return false;
            }
        } watch;
        watch.painted = &painted;
        area->installEventFilter(&watch);
        QTest::mouseMove(area, QPoint(110, 104));
        QTRY_VERIFY(!painted.isNull());
        area->removeEventFilter(&watch);
        // The segment (100, 100)-(110, 104), a few pixels around it, and the
        // drawn line inside.
        QVERIFY2(painted.width() <= 20 && painted.height() <= 14,
                 qPrintable(u"%1 x %2"_s.arg(painted.width()).arg(painted.height())));
        QVERIFY(painted.contains(QRect(100, 100, 10, 4)));
        QVERIFY(area->canvas().pixelColor(105, 102).alpha() > 0);
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(110, 104));
    }

    void savedPicture_data()
    {
        QTest::addColumn<QString>("syssn");
        QTest::addColumn<QString>("file"); // relative to the temporary folder; empty: none
        QTest::newRow("plain serial number") << u"12345"_s << u"12345.png"_s;
        QTest::newRow("letters, digits, - and _") << u"T-2026_12a"_s << u"T-2026_12a.png"_s;
        QTest::newRow("leads out of the folder") << u"../12345"_s << QString();
        QTest::newRow("absolute path") << m_home.filePath(u"abs"_s) << QString();
        QTest::newRow("sub-folder") << u"a/b"_s << QString();
        QTest::newRow("with a dot") << u"12345.png"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void savedPicture()
    {
        QFETCH(QString, syssn);
        QFETCH(QString, file);
        ZVManager::syssn = syssn;
        QDir(ZVManager::tempDir).removeRecursively();
        const QStringList before = filesUnder(m_home.path());
        ShownPage shown;
        QVERIFY(shown.show());
        draw(shown.page.area(), {{10, 10}, {60, 10}});
        draw(shown.page.area(), {{550, 250}, {600, 300}});
        shown.accept();
        QSignalSpy print(&shown.page, &SignWidget::startPrint);
        shown.page.saveSignPicture();
        // The receipt is printed whether or not the picture was saved.
        QCOMPARE(print.count(), 1);
        // Only a saved picture counts as the signature kept.
        QCOMPARE(shown.page.area()->isModified(), file.isEmpty());

        QStringList expected = before;
        if (!file.isEmpty())
            expected << QDir(ZVManager::tempDir).filePath(file);
        expected.sort();
        QCOMPARE(filesUnder(m_home.path()), expected);
        if (file.isEmpty())
            return;
        const QImage saved(QDir(ZVManager::tempDir).filePath(file));
        QCOMPARE(saved.size(), QSize(560, 256));
        // The top-left part of the canvas: the stroke on it, the part beyond
        // the area's corner cut off.
        QVERIFY(saved.pixelColor(30, 10).alpha() > 0);
        QVERIFY(saved.pixelColor(555, 255).alpha() > 0);
        QCOMPARE(saved.pixelColor(300, 150).alpha(), 0);
        QCOMPARE(shown.page.area()->canvas().pixelColor(580, 280).alpha() > 0, true);
    }

    void padStrokeIsAcceptedInPadMode()
    {
        ZVManager::signWithPad = 1;
        storeCorners({u"100|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s});
        SimPadProcess sim;
        QVERIFY(sim.start());
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("stroke 200 200 1000 200 1000 500"));
        QTRY_VERIFY(area->canvas() != blankCanvas(area));
        // Pad strokes count neither as strokes nor for the box.
        QCOMPARE(area->strokeCount(), 0);
        QCOMPARE(area->boxArea(), 0);
        // Mapped: (200, 200) -> (75, 51), (1000, 200) -> (483, 51),
        // (1000, 500) -> (483, 204).
        QVERIFY(area->canvas().pixelColor(290, 51).alpha() > 0);
        QVERIFY(area->canvas().pixelColor(483, 130).alpha() > 0);
        shown.page.nextButton()->click();
        QCOMPARE(shown.navigate.count(), 1);
        QCOMPARE(shown.notices.count(), 0);

        shown.page.hide();
        QVERIFY(!area->padThread()->isRunning());
    }

    // The last segment of a pad stroke is drawn too: two samples make a line.
    void twoSamplePadStrokeIsALine()
    {
        PadPage pad;
        QVERIFY(pad.start());
        SimPadProcess &sim = pad.sim;
        ScribbleArea *area = pad.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        // (200, 200) -> (75, 51), (1000, 200) -> (483, 51).
        for (const QByteArray &line : {"down 200 200"_ba, "down 1000 200"_ba, "up 1000 200"_ba})
            QVERIFY(sim.command(line));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(75, 49, 3, 5)));
        QVERIFY(inkIn(area->canvas(), QRect(280, 49, 1, 5)));
        QVERIFY(inkIn(area->canvas(), QRect(480, 49, 3, 5)));
    }

    // The calibrated surface maps onto the 560 x 256 pixels shown and saved:
    // a stroke around its edges is seen whole, nothing lies beyond.
    void padInkStaysWhereItIsSeen()
    {
        ZVManager::signWithPad = 1;
        storeCorners({u"100|100"_s, u"659|100"_s, u"659|355"_s, u"100|355"_s});
        SimPadProcess sim;
        QVERIFY(sim.start());
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("stroke 100 100 659 100 659 355 100 355 100 100"));
        // The pen beyond the far corner stays on it.
        QVERIFY(sim.command("stroke 600 300 900 500"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(557, 100, 3, 50)));
        QVERIFY(inkIn(area->canvas(), QRect(0, 100, 3, 50)));
        QVERIFY(inkIn(area->canvas(), QRect(250, 253, 50, 3)));
        QVERIFY(inkIn(area->canvas(), QRect(250, 0, 50, 3)));
        // Beyond the area only the edge of the pen itself (half its width and
        // the antialiasing): before, the ink went 20 pixels further right.
        const QImage canvas = area->canvas();
        QVERIFY(!inkIn(canvas, QRect(563, 0, canvas.width() - 563, canvas.height())));
        QVERIFY(!inkIn(canvas, QRect(0, 259, canvas.width(), canvas.height() - 259)));
    }

    // Points of a stroke still under way when the signature is taken, and
    // points arriving after, are no part of this signature or the next one.
    void padPointsEndWithTheSignature()
    {
        PadPage pad;
        QVERIFY(pad.start());
        SimPadProcess &sim = pad.sim;
        ShownPage &shown = pad.shown;
        ScribbleArea *area = pad.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("stroke 200 200 1000 200"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(280, 49, 1, 5)));
        // The pen goes down again: (300, 300) -> (126, 102), (400, 300) -> (177, 102).
        QVERIFY(sim.command("down 300 300"));
        QVERIFY(sim.command("down 400 300"));
        QTRY_COMPARE(area->pendingPadPoints(), qsizetype(2));

        shown.page.nextButton()->click();
        QCOMPARE(shown.navigate.count(), 1);
        QCOMPARE(area->canvas(), sentSignature());
        QVERIFY(!area->padThread()->isRunning());
        // Whatever comes now, from the pad or the mouse, changes nothing: the
        // receipt's picture is what was sent.
        QVERIFY(sim.command("stroke 200 500 1000 500"));
        draw(area, {{20, 150}, {500, 150}});
        QTest::qWait(300);
        QCOMPARE(area->canvas(), sentSignature());
        const QString picture = ZVManager::signaturePicturePath(u"77001"_s);
        ZVManager::syssn = u"77001"_s;
        shown.page.saveSignPicture();
        QCOMPARE(QImage(picture).convertToFormat(QImage::Format_ARGB32),
                 sentSignature().copy(0, 0, 560, 256));

        // The next cardholder: the old reports go with the pad (unplugged and
        // back), the leftover points must not start the new signature.
        shown.page.hide();
        QVERIFY(sim.command("unplug"));
        QVERIFY(sim.command("plug"));
        QVERIFY(shown.show());
        QTRY_VERIFY(area->padThread()->isRunning());
        // (700, 500) -> (330, 204), (1000, 500) -> (483, 204).
        QVERIFY(sim.command("stroke 700 500 1000 500"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(400, 202, 1, 5)));
        QVERIFY(!inkIn(area->canvas(), QRect(100, 80, 100, 50)));
        // Nothing on the line that would join (177, 102) to (330, 204).
        QVERIFY(!inkIn(area->canvas(), QRect(250, 150, 5, 5)));
        shown.page.nextButton()->click();
        QCOMPARE(area->canvas(), sentSignature());
    }

    // A status or vendor report in the middle of a signature ends nothing.
    void strayReportKeepsThePadReading()
    {
        PadPage pad;
        QVERIFY(pad.start({u"--numbered"_s}));
        SimPadProcess &sim = pad.sim;
        ScribbleArea *area = pad.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("down 200 200"));
        QVERIFY(sim.command("garbage"));
        QVERIFY(sim.command("down 1000 200"));
        QVERIFY(sim.command("up 1000 200"));
        QVERIFY(sim.command("garbage"));
        QVERIFY(sim.command("stroke 200 500 1000 500"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(280, 202, 1, 5)));
        QVERIFY(inkIn(area->canvas(), QRect(280, 49, 1, 5)));
        QVERIFY(area->padThread()->isRunning());
    }

    // A pen that never lifts is drawn as it goes; nothing piles up.
    void penHeldDownIsBounded()
    {
        PadPage pad;
        QVERIFY(pad.start());
        SimPadProcess &sim = pad.sim;
        ScribbleArea *area = pad.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        // Counted on the GUI thread, after the area has taken each point.
        int points = 0;
        QObject counter;
        connect(area->padThread(), &SignBoardThread::signpoint, &counter, [&points] { ++points; });
        const int samples = 3 * ScribbleArea::MaxPendingPadPoints;
        for (int i = 0; i < samples; ++i)
            QVERIFY(sim.command("down " + QByteArray::number(150 + i) + " 300"));
        QTRY_COMPARE(points, samples);
        QVERIFY(area->pendingPadPoints() < ScribbleArea::MaxPendingPadPoints);
        // (150, 300) -> (50, 102) onwards: drawn though the pen is still down.
        QVERIFY(inkIn(area->canvas(), QRect(100, 100, 200, 5)));
    }

    // A void's amount comes from the server: it is shown as text.
    void amountIsText()
    {
        ZVManager::txamt = u"12<b>34</b>"_s;
        ShownPage shown;
        QVERIFY(shown.show());
        QCOMPARE(shown.page.amountLine()->text(),
                 u"<p style='font-size:15pt;font-weight:bold;color:#545759'>￥"
                 u"12&lt;b&gt;34&lt;/.b&gt;</p>"_s);
    }

    // "交易中，下次交易生效": a mode chosen during a trade leaves its pad
    // signature alone.
    void modeChosenDuringATradeWaitsForTheNext()
    {
        ZVManager::signWithPad = 1;
        ZVManager::tradeBusy = true;
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        QVERIFY(sim.start());
        ShownPage shown;
        QVERIFY(shown.show());
        ScribbleArea *area = shown.page.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("stroke 200 200 1000 200 1000 500"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(480, 130, 5, 1)));

        auto *dialog = new ConfigBoardDialog;
        QSignalSpy notices(dialog, &ConfigBoardDialog::notify);
        dialog->show();
        dialog->mouseButton()->setChecked(true);
        dialog->mainButton()->click();
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(0).toString(), u"交易中，下次交易生效"_s);
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeySignInput)), u"mouse"_s);

        // One pad stroke, no mouse stroke: a pad signature all the same.
        shown.page.nextButton()->click();
        QCOMPARE(shown.lastNotice(), QString());
        QCOMPARE(shown.navigate.count(), 1);
        ZVManager::tradeBusy = false;
        SignMode::tradeStarting();
        QCOMPARE(ZVManager::signWithPad, 0);
    }

    void unreadablePadIsToldPlainly()
    {
        ZVManager::signWithPad = 1;
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        QVERIFY(sim.start({u"--node-mode"_s, u"000"_s}));
        const NoAccessOverride asUser;
        QVERIFY(asUser.isActive());
        ShownPage shown;
        QVERIFY(shown.show());
        QTRY_COMPARE(shown.lastNotice(), SignPadDriver::unreadableNotice());
        // The mouse still signs.
        for (const Stroke &stroke : threeStrokes(236))
            draw(shown.page.area(), stroke);
        shown.page.nextButton()->click();
        QCOMPARE(shown.navigate.count(), 1);
    }

    void padConfigurationErrorLeavesTheMouse()
    {
        ZVManager::signWithPad = 1;
        storeCorners({u"100|100"_s, u"1100-100"_s, u"1100|600"_s, u"100|600"_s});
        SimPadProcess sim;
        QVERIFY(sim.start());
        ShownPage shown;
        QVERIFY(shown.show());
        QTRY_COMPARE(shown.lastNotice(), u"签名版配置有误，请使用鼠标签名"_s);
        QTRY_VERIFY(!shown.page.area()->padThread()->isRunning());
        draw(shown.page.area(), {{100, 100}, {300, 200}});
        QVERIFY(shown.page.area()->canvas() != blankCanvas(shown.page.area()));
        shown.page.nextButton()->click();
        QCOMPARE(shown.navigate.count(), 1);
    }

    // A trade settled later (recovered after a restart, say) is not this
    // signature's: its receipt prints without a picture rather than with a
    // later cardholder's signature on it.
    void otherTradesReceiptTakesNoSignature()
    {
        ZVManager::clisn = u"000101"_s;
        ZVManager::txdtm = u"2026-12-14 10:00:00"_s;
        QDir(ZVManager::tempDir).removeRecursively();
        ShownPage shown;
        QVERIFY(shown.show());
        draw(shown.page.area(), {{10, 10}, {300, 200}});
        shown.accept();
        QCOMPARE(shown.navigate.count(), 1);

        ZVManager::clisn = u"000042"_s; // the recovered trade
        ZVManager::txdtm = u"2026-12-13 18:00:00"_s;
        ZVManager::syssn = u"88042"_s;
        QSignalSpy print(&shown.page, &SignWidget::startPrint);
        shown.page.saveSignPicture();
        QCOMPARE(print.count(), 1);
        QVERIFY(!QFile::exists(ZVManager::signaturePicturePath(u"88042"_s)));

        // Its own trade's receipt carries it.
        ZVManager::clisn = u"000101"_s;
        ZVManager::txdtm = u"2026-12-14 10:00:00"_s;
        ZVManager::syssn = u"88101"_s;
        shown.page.saveSignPicture();
        QVERIFY(QFile::exists(ZVManager::signaturePicturePath(u"88101"_s)));
    }

    // The approved page's "打印小票": the sign page saves the signature, the
    // main window prints the receipt with it (to a PDF file here).
    void approvedPagePrintsTheSignedReceipt()
    {
        const QString pdfDir = m_home.filePath(u"receipts"_s);
        DeploymentConfig::instance().set(ConfigKey::ReceiptPdfDir, pdfDir);
        ZVManager::syssn = u"20261214000777"_s;
        ZVManager::displayAmount = u"12.50"_s;
        ZVManager::merchantName = u"米拉咖啡"_s;
        MainWidget window;
        auto *sign = qobject_cast<SignWidget *>(window.page(MainWidget::SignPage));
        QVERIFY(sign);
        sign->area()->addPoint({100, 100});
        sign->area()->addPoint({300, 150});
        sign->area()->addPoint({400, 200});
        sign->area()->showSignPath();
        const int mode = ZVManager::signWithPad;
        ZVManager::signWithPad = 1;
        sign->nextButton()->click();
        ZVManager::signWithPad = mode;

        bool dialogSeen = false;
        QTimer accept;
        connect(&accept, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
                dialogSeen = true;
                dialog->accept();
            }
        });
        accept.start(20);
        auto *approved = qobject_cast<Approved_Widget *>(window.page(MainWidget::ApprovedPage));
        approved->printButton()->click();
        accept.stop();
        DeploymentConfig::instance().set(ConfigKey::ReceiptPdfDir, QString());

        QVERIFY(dialogSeen);
        const QImage picture(ZVManager::tempDir + u"/20261214000777.png"_s);
        QCOMPARE(picture.size(), QSize(560, 256));
        const QString pdf = pdfDir + u"/20261214000777.pdf"_s;
        QVERIFY(QFile::exists(pdf));
        QProcess pdftotext;
        pdftotext.start(u"pdftotext"_s, {pdf, u"-"_s});
        QVERIFY(pdftotext.waitForFinished(30000));
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        QVERIFY2(text.contains(u"交易收据"_s) && text.contains(u"20261214000777"_s),
                 qPrintable(text));
    }
};

QTEST_MAIN(TestSignWidget)
#include "tst_signwidget.moc"
