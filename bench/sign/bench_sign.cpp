// The signature and the receipt: the median time to lay out and write one
// receipt PDF at a receipt printer's 203 DPI, the median time to encode the
// signature canvas as Base64 PNG text, and how much of the drawing area each
// mouse move repaints.
#include "DeploymentConfig.h"
#include "ReceiptPainter.h"
#include "ScribbleArea.h"
#include "ZVManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// Pixels repainted per paint event of the watched widget.
class PaintWatch : public QObject
{
public:
    QList<double> pixels;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            qint64 sum = 0;
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                sum += qint64(r.width()) * r.height();
            pixels << double(sum);
        }
        return false;
    }
};

// A signature-like path: loops across the area.
QList<QPoint> signaturePath()
{
    QList<QPoint> path;
    for (int i = 0; i <= 400; ++i) {
        const double t = i / 400.0;
        path << QPoint(int(40 + 480 * t + 25 * std::cos(t * 40)),
                       int(128 + 60 * std::sin(t * 12) + 25 * std::sin(t * 40)));
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    DeploymentConfig::instance().set(ConfigKey::DataDir, home.filePath(QStringLiteral("data")));
    DeploymentConfig::instance().set(ConfigKey::TempDir, home.filePath(QStringLiteral("temp")));
    ZVManager::initFixedValues();
    ZVManager::signWithPad = 0;

    // The mouse path: one press, a move per path point, one release.
    ScribbleArea area(QSize(560, 256));
    area.show();
    if (!QTest::qWaitForWindowExposed(&area))
        return 1;
    PaintWatch watch;
    const QList<QPoint> path = signaturePath();
    QTest::mousePress(&area, Qt::LeftButton, {}, path.first());
    QCoreApplication::processEvents();
    area.installEventFilter(&watch);
    for (qsizetype i = 1; i < path.size(); ++i) {
        QTest::mouseMove(&area, path.at(i));
        QCoreApplication::processEvents();
    }
    area.removeEventFilter(&watch);
    QTest::mouseRelease(&area, Qt::LeftButton, {}, path.last());
    const double whole = 560.0 * 256;
    std::printf("mouse move repaint: median %.0f px, max %.0f px per paint (%.2f%% of the "
                "%0.f px area), %lld paints for %lld moves\n",
                median(watch.pixels), *std::max_element(watch.pixels.begin(), watch.pixels.end()),
                100.0 * median(watch.pixels) / whole, whole, qint64(watch.pixels.size()),
                qint64(path.size() - 1));

    // Encoding the signed canvas, as "下一步" does.
    QList<double> encode;
    qsizetype textSize = 0;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer clock;
        clock.start();
        textSize = area.canvasText().size();
        encode << clock.nsecsElapsed() / 1e6;
    }
    std::printf("canvas as Base64 PNG (688 x 384): median %.2f ms, %lld characters\n",
                median(encode), qint64(textSize));

    // One receipt, laid out and written as a PDF at 203 DPI.
    ZVManager::displayAmount = QStringLiteral("12.50");
    ZVManager::origDtm = QStringLiteral("2026-12-14 10:20:30");
    ZVManager::merchantName = QStringLiteral("上海米拉咖啡餐饮管理有限公司徐汇区第一分店");
    ZVManager::issuerBank = QStringLiteral("招商银行");
    ZVManager::shownCardNo = QStringLiteral("622588******1234");
    ZVManager::tradeName = QStringLiteral("消费");
    ZVManager::syssn = QStringLiteral("20261214000123");
    area.saveCanvas(ZVManager::signaturePicturePath(ZVManager::syssn));
    QList<double> receipt;
    const QString pdf = home.filePath(QStringLiteral("receipt.pdf"));
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setResolution(203);
            printer.setOutputFileName(pdf);
            ReceiptPainter::paint(&printer, ReceiptPainter::fromSession());
        }
        receipt << clock.nsecsElapsed() / 1e6;
    }
    std::printf("receipt PDF at 203 DPI (content, layout, write): median %.2f ms, %lld bytes\n",
                median(receipt), qint64(QFileInfo(pdf).size()));
    return 0;
}
