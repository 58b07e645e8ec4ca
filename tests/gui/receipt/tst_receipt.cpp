// The printed receipt: its layout at a receipt printer's 203 DPI, recorded
// draw by draw, and once as a real PDF read back with pdftotext.

#include "DeploymentConfig.h"
#include "ReceiptPainter.h"
#include "RecordingDevice.h"
#include "ZVManager.h"

#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

using namespace Qt::Literals::StringLiterals;

namespace {
// Every recording device and PDF printer here runs at this resolution, and rasterise renders at it
// too, so one PNG pixel is one device pixel; at 203 DPI the receipt is expected to be 463 pixels
// wide.
constexpr int kReceiptDpi = 203;
// Serial number of the session: the signature picture is saved under ZVManager::tempDir as this
// name plus ".png", and the number itself is expected among the printed texts.
const QString kSyssn = u"20261214000123"_s;
// Set as the WebHome key in initTestCase, and expected at the end of the first footer line.
const QString kWeb = u"https://mira.example.com"_s;

// One line per recorded text, in drawing order: the text, its origin, its pixel size and " bold"
// only for bold fonts, for example "交易商户: @28,294 24px", so a whole layout compares as one string
// list.
QStringList describe(const QList<RecordingDevice::Text> &texts)
{
    QStringList lines;
    for (const RecordingDevice::Text &t : texts) {
        lines << u"%1 @%2,%3 %4px%5"_s.arg(t.text)
                     .arg(t.origin.x())
                     .arg(t.origin.y())
                     .arg(t.font.pixelSize())
                     .arg(t.font.bold() ? u" bold"_s : QString());
    }
    return lines;
}

// The texts from the merchant's label to the card number's, as "text@y".
QStringList middlePart(const QList<RecordingDevice::Text> &texts)
{
    QStringList part;
    bool inside = false;
    for (const RecordingDevice::Text &t : texts) {
        // The |= latches: once the merchant label is seen, every later text is collected until the
        // break.
        inside |= t.text == u"交易商户:"_s;
        if (!inside)
            continue;
        part << u"%1@%2,%3"_s.arg(t.text).arg(t.origin.x()).arg(t.origin.y());
        // The card-number label is added before the break, so it ends the part but its value does
        // not.
        if (t.text == u"卡号:"_s)
            break;
    }
    // Empty when no merchant label was drawn.
    return part;
}

// The printed page as a grey picture at the printer's resolution, one pixel
// per device pixel (pdftoppm, poppler-utils).
QImage rasterise(const QString &pdf, const QString &stem)
{
    QProcess pdftoppm;
    // -singlefile makes pdftoppm write exactly stem + ".png" for the first page, with no page
    // number in the name; -gray gives one grey level per pixel.
    pdftoppm.start(u"pdftoppm"_s, {u"-r"_s, QString::number(kReceiptDpi), u"-gray"_s, u"-png"_s,
                                   u"-singlefile"_s, pdf, stem});
    // A tool that cannot start, runs past 30 seconds or exits non-zero yields a null image, which
    // the caller reports as pdftoppm not having run.
    if (!pdftoppm.waitForFinished(30000) || pdftoppm.exitCode() != 0)
        return {};
    return QImage(stem + u".png"_s).convertToFormat(QImage::Format_Grayscale8);
}

// The 8-connected groups of dark pixels of a picture, each as its bounding box.
QList<QRect> inkGroups(const QImage &grey)
{
    const int w = grey.width();
    const int h = grey.height();
    // Grey values below 160 of 255 count as ink, so faint anti-aliased edges are left out.
    auto dark = [&](int x, int y) { return grey.constScanLine(y)[x] < 160; };
    // One visited flag per pixel in row-major order (index y * w + x); the product is taken in
    // qsizetype so a large page cannot overflow int.
    QList<bool> seen(qsizetype(w) * h, false);
    QList<QRect> groups;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Visited or light pixels are skipped, so each dark pixel starts at most one group.
            if (seen[qsizetype(y) * w + x] || !dark(x, y))
                continue;
            QRect box(x, y, 1, 1);
            // An explicit stack (takeLast) does a depth-first flood fill, so a long stroke cannot
            // overflow the call stack.
            QList<QPoint> todo{QPoint(x, y)};
            // Pixels are marked when pushed, not when popped, so none enters the stack twice.
            seen[qsizetype(y) * w + x] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                box |= QRect(p, QSize(1, 1));
                // All eight neighbours, diagonals included: a one-pixel diagonal line counts as
                // one group, not a row of single dots.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx;
                        const int ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        if (seen[qsizetype(ny) * w + nx] || !dark(nx, ny))
                            continue;
                        seen[qsizetype(ny) * w + nx] = true;
                        todo << QPoint(nx, ny);
                    }
                }
            }
            // One box per connected group, so the number of boxes is the number of separate pieces
            // of ink.
            groups << box;
        }
    }
    return groups;
}

// Paints the current ZVManager session fields on a 463 x 1000 page at 203 DPI; the caller owns the
// returned device, and the tests wrap it in a unique_ptr.
RecordingDevice *paintReceipt()
{
    auto *device = new RecordingDevice(kReceiptDpi, QSize(463, 1000));
    ReceiptPainter::paint(device, ReceiptPainter::fromSession());
    return device;
}
} // namespace

class TestReceipt : public QObject
{
    Q_OBJECT

private:
    // Temporary home for the data and temp folders and the PDFs written here; it is deleted with
    // the test object.
    QTemporaryDir m_home;

    static void saveSignature(const QString &syssn)
    {
        // A fully black picture of the sign page's 560 x 256 canvas size, saved where the receipt
        // looks for the signature of that serial number.
        QImage picture(560, 256, QImage::Format_ARGB32);
        picture.fill(Qt::black);
        QVERIFY(picture.save(ZVManager::tempDir + u'/' + syssn + u".png"_s));
    }

private slots:
    void initTestCase()
    {
        // These keys are set before ZVManager::initFixedValues runs, so the fixed values it sets
        // up can come from this temporary home; the tests below write into ZVManager::tempDir.
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_home.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_home.filePath(u"temp"_s));
        DeploymentConfig::instance().set(ConfigKey::WebHome, kWeb);
        ZVManager::initFixedValues();
    }

    // Runs before each test: tests overwrite the session fields (merchant, bank, serial number),
    // so each one starts again from these values.
    void init()
    {
        ZVManager::displayAmount = u"12.34"_s;
        ZVManager::origDtm = u"2026-12-14 10:20:30"_s;
        ZVManager::merchantName = u"米拉咖啡"_s;
        ZVManager::issuerBank = u"招商银行"_s;
        ZVManager::shownCardNo = u"622588******1234"_s;
        ZVManager::tradeName = u"消费"_s;
        ZVManager::syssn = kSyssn;
        // Emptying temp stops a signature saved by one test from showing up in the next; the "no
        // picture saved" case depends on it.
        QDir(ZVManager::tempDir).removeRecursively();
        QDir().mkpath(ZVManager::tempDir);
    }

    void widthAndUnitFollowTheResolution_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("width");
        // Each width is about 2.28 inches at its resolution: 463/203, 219/96 and 685/300.
        QTest::newRow("receipt printer, 203 DPI") << 203 << 463;
        QTest::newRow("screen resolution, 96 DPI") << 96 << 219;
        QTest::newRow("300 DPI") << 300 << 685;
    }

    void widthAndUnitFollowTheResolution()
    {
        QFETCH(int, dpi);
        QFETCH(int, width);
        // The device page is exactly as wide as the expected width.
        RecordingDevice device(dpi, QSize(width, 1000));
        QCOMPARE(ReceiptPainter::receiptWidth(device), width);
    }

    void layoutAt203Dpi()
    {
        // With a picture saved, exactly one image is expected below.
        saveSignature(kSyssn);
        std::unique_ptr<RecordingDevice> device(paintReceipt());
        // W = 463, u = 19: every position is a multiple of u, its integer part.
        const QStringList expected{
            u"交易收据 @98,38 47px bold"_s,
            u"￥12.34 @76,133 66px bold"_s,
            u"2026-12-14 10:20:30 @81,228 24px"_s,
            u"交易商户: @28,294 24px"_s,
            u"米拉咖啡 @144,294 24px"_s,
            u"发卡行: @28,332 24px"_s,
            u"招商银行 @144,332 24px"_s,
            u"卡号: @28,370 24px"_s,
            u"622588******1234 @144,370 24px"_s,
            u"交易类型: @28,408 24px"_s,
            u"消费 @144,408 24px"_s,
            u"交易编号: @28,446 24px"_s,
            u"20261214000123 @144,446 24px"_s,
            u"--持卡人签名-- @28,522 24px"_s,
            u"想办MIRA请登录：https://mira.example.com @28,750 19px"_s,
            u"本人确认以上交易，同意将其计入本账户 @28,779 19px"_s,
        };
        // The whole list is compared in order, so a moved, missing, extra or reordered text, or a
        // changed size or weight, fails.
        QCOMPARE(describe(device->texts), expected);
        // Two separators: one at y 256.5, between the date (228) and the first label (294); one at
        // 484.5, between the serial number (446) and the signature label (522).
        QCOMPARE(device->lines,
                 (QList<QLineF>{QLineF(38, 256.5, 416, 256.5), QLineF(46, 484.5, 416, 484.5)}));
        QCOMPARE(device->images.size(), 1);
        // The 560 x 256 signature is drawn into a 160 x 73 box, and the recorded image is itself
        // 160 x 73, so it is scaled before drawing, not by the painter.
        QCOMPARE(device->images.first().target, QRectF(28.5, 560.5, 160, 73));
        QCOMPARE(device->images.first().size, QSize(160, 73));
        // Every text uses the family that fontFamily reports.
        for (const RecordingDevice::Text &t : std::as_const(device->texts))
            QCOMPARE(t.font.family(), ReceiptPainter::fontFamily());
    }

    void longTextsArePrintedInPiecesOfTen_data()
    {
        QTest::addColumn<QString>("merchant");
        QTest::addColumn<QString>("bank");
        QTest::addColumn<QStringList>("part");

        // 23 characters split as 10 + 10 + 3 on rows 294, 332 and 370, each 38 apart; the bank
        // label moves down to 408 and the card label to 446.
        QTest::newRow("23-character merchant: three lines, the bank after them")
            << u"上海米拉咖啡餐饮管理有限公司徐汇区第一分店"_s + u"AB"_s << u"招商银行"_s
            << QStringList{u"交易商户:@28,294"_s,
                           u"上海米拉咖啡餐饮管理@144,294"_s,
                           u"有限公司徐汇区第一分@144,332"_s,
                           u"店AB@144,370"_s,
                           u"发卡行:@28,408"_s,
                           u"招商银行@144,408"_s,
                           u"卡号:@28,446"_s};
        // At exactly ten characters no empty second line is added, so the bank stays at 332.
        QTest::newRow("exactly ten characters: one line")
            << u"上海米拉咖啡餐饮管理"_s << u"招商银行"_s
            << QStringList{u"交易商户:@28,294"_s, u"上海米拉咖啡餐饮管理@144,294"_s,
                           u"发卡行:@28,332"_s, u"招商银行@144,332"_s, u"卡号:@28,370"_s};
        // A 14-character bank splits as 10 + 4, so the card label moves from 370 down to 408.
        QTest::newRow("long bank: the card number after its last line")
            << u"米拉咖啡"_s << u"中国农业银行股份有限公司上海"_s
            << QStringList{u"交易商户:@28,294"_s, u"米拉咖啡@144,294"_s,
                           u"发卡行:@28,332"_s,   u"中国农业银行股份有限@144,332"_s,
                           u"公司上海@144,370"_s, u"卡号:@28,408"_s};
        // An empty value keeps its label's line: the next label is not printed
        // over it.
        QTest::newRow("empty bank") << u"米拉咖啡"_s << QString()
                                    << QStringList{u"交易商户:@28,294"_s, u"米拉咖啡@144,294"_s,
                                                   u"发卡行:@28,332"_s, u"卡号:@28,370"_s};
        // No value text is drawn, but the bank keeps its usual row 332.
        QTest::newRow("empty merchant name")
            << QString() << u"招商银行"_s
            << QStringList{u"交易商户:@28,294"_s, u"发卡行:@28,332"_s, u"招商银行@144,332"_s,
                           u"卡号:@28,370"_s};
    }

    void longTextsArePrintedInPiecesOfTen()
    {
        QFETCH(QString, merchant);
        QFETCH(QString, bank);
        QFETCH(QStringList, part);
        // Overrides the values init set, for this row only.
        ZVManager::merchantName = merchant;
        ZVManager::issuerBank = bank;
        std::unique_ptr<RecordingDevice> device(paintReceipt());
        // Only the middle of the receipt is compared, so the lines above and below need not be
        // restated for each row.
        QCOMPARE(middlePart(device->texts), part);
    }

    void withoutUsablePictureNoSignatureIsPrinted_data()
    {
        QTest::addColumn<QString>("syssn");
        QTest::addColumn<QString>("file");       // written before printing, relative to temp
        QTest::addColumn<QByteArray>("content"); // empty: a real picture

        // No file at all: temp is emptied by init.
        QTest::newRow("no picture saved") << kSyssn << QString() << QByteArray();
        // The file exists, but its bytes are not a picture.
        QTest::newRow("unreadable picture") << kSyssn << kSyssn + u".png"_s << QByteArray("PNG?");
        // The picture exists one folder above temp, and a serial number naming it gets no
        // signature printed.
        QTest::newRow("serial number leading out of the folder")
            << u"../outside"_s << u"../outside.png"_s << QByteArray();
        // The picture exists in a subfolder of temp, and it is still not printed.
        QTest::newRow("serial number with a folder")
            << u"sub/20261214000123"_s << u"sub/20261214000123.png"_s << QByteArray();
        // With an empty serial number, a file named just ".png" is not used either.
        QTest::newRow("empty serial number") << QString() << u".png"_s << QByteArray();
    }

    void withoutUsablePictureNoSignatureIsPrinted()
    {
        QFETCH(QString, syssn);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        if (!file.isEmpty()) {
            const QString path = QDir(ZVManager::tempDir).filePath(file);
            // The parent folder is created because the file may sit in a subfolder or one level
            // above temp.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // An empty content column means a valid black PNG, so only the name makes the picture
            // unusable; otherwise the raw bytes are written.
            if (content.isEmpty()) {
                QImage picture(560, 256, QImage::Format_ARGB32);
                picture.fill(Qt::black);
                QVERIFY(picture.save(path, "PNG"));
            } else {
                QFile out(path);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(content);
            }
        }
        ZVManager::syssn = syssn;
        std::unique_ptr<RecordingDevice> device(paintReceipt());
        // init only empties temp, so the file written outside it is removed here, before the
        // checks, so a failed comparison does not leave it behind.
        QFile::remove(QDir(ZVManager::tempDir).filePath(u"../outside.png"_s));
        QCOMPARE(device->images.size(), 0);
        // The rest of the receipt is there (an empty serial number prints nothing).
        QCOMPARE(device->texts.size(), syssn.isEmpty() ? 15 : 16);
        QCOMPARE(device->texts.last().text, u"本人确认以上交易，同意将其计入本账户"_s);
        // The footer stays at y 779, so a missing signature does not move the rest of the page.
        QCOMPARE(device->texts.last().origin, QPointF(28, 779));
    }

    void fontPrintsChinese()
    {
        // No SimSun on this system: an installed font that has Chinese.
        const QString family = ReceiptPainter::fontFamily();
        // The writing-system check runs only on systems without SimSun.
        if (!QFontDatabase::hasFamily(u"SimSun"_s)) {
            QVERIFY2(
                QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese),
                qPrintable(family));
        }
        // The configured font must win over the default choice.
        DeploymentConfig::instance().set(ConfigKey::ReceiptFont, u"Receipt Sans"_s);
        const QString configured = ReceiptPainter::fontFamily();
        // Cleared before the comparison, so a failed QCOMPARE cannot leave ReceiptFont set for the
        // tests that follow.
        DeploymentConfig::instance().set(ConfigKey::ReceiptFont, QString());
        QCOMPARE(configured, u"Receipt Sans"_s);
    }

    // The sign page's canvas is 560 x 256 and its thinnest strokes one pixel
    // wide; the receipt prints it 160 x 73. Each stroke must come out of the
    // printed page as one unbroken line over its whole length.
    void signatureStrokesStayWholeOnThePage_data()
    {
        QTest::addColumn<QList<QPoint>>("stroke"); // a polyline on the canvas
        QTest::addColumn<int>("penWidth");
        QTest::newRow("level line") << QList<QPoint>{{60, 130}, {500, 130}} << 1;
        // On the canvas this stroke spans 480 x 216 pixels, shrunk about 3.5 times on paper.
        QTest::newRow("shallow slope") << QList<QPoint>{{40, 20}, {520, 236}} << 1;
        QTest::newRow("steep slope") << QList<QPoint>{{300, 10}, {330, 250}} << 1;
        QTest::newRow("upright line") << QList<QPoint>{{200, 5}, {200, 250}} << 1;
        QTest::newRow("zigzag")
            << QList<QPoint>{{30, 200}, {120, 40}, {210, 200}, {300, 40}, {390, 200}} << 1;
        QTest::newRow("two pixels wide") << QList<QPoint>{{40, 236}, {520, 20}} << 2;
    }

    void signatureStrokesStayWholeOnThePage()
    {
        QFETCH(QList<QPoint>, stroke);
        QFETCH(int, penWidth);
        QImage canvas(560, 256, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        {
            // The painter is scoped so painting has ended before the canvas is saved.
            QPainter painter(&canvas);
            painter.setPen(QPen(Qt::black, penWidth));
            painter.drawPolyline(stroke.constData(), int(stroke.size()));
        }
        // Saved under the session's serial number, where the receipt reads the signature.
        QVERIFY(canvas.save(ZVManager::tempDir + u'/' + kSyssn + u".png"_s));

        // Where the signature goes on the page.
        std::unique_ptr<RecordingDevice> device(paintReceipt());
        QCOMPARE(device->images.size(), 1);
        // Rounded outward to whole pixels: QRectF(28.5, 560.5, 160, 73) becomes QRect(28, 560,
        // 161, 74).
        const QRect target = device->images.first().target.toAlignedRect();

        const QString pdf = m_home.filePath(u"signature.pdf"_s);
        {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setResolution(kReceiptDpi);
            // A full page puts the painter's origin at the paper's corner, so PDF pixels line up
            // with the positions recorded on the device.
            printer.setFullPage(true);
            printer.setOutputFileName(pdf);
            ReceiptPainter::paint(&printer, ReceiptPainter::fromSession());
        }
        // The printer's block has ended before the PDF is rasterised.
        const QImage page = rasterise(pdf, m_home.filePath(u"signature"_s));
        QVERIFY2(!page.isNull(), "pdftoppm (poppler-utils) did not run");
        // A 2-pixel margin on each side keeps anti-aliased ink just outside the target; the
        // translate(-2, -2) below undoes it.
        const QImage printed = page.copy(target.adjusted(-2, -2, 2, 2));

        // The stroke's extent on paper, scaled from the canvas.
        QRect drawn = QPolygon(stroke).boundingRect();
        // Canvas corners scaled by integer division; for the shallow slope, (40,20)-(520,236)
        // becomes (11,5)-(148,67), a 138 x 63 box.
        const QRect expected(QPoint(drawn.left() * 160 / 560, drawn.top() * 73 / 256),
                             QPoint(drawn.right() * 160 / 560, drawn.bottom() * 73 / 256));
        const QList<QRect> groups = inkGroups(printed);
        // Exactly one group means the stroke is unbroken and nothing else is inked around it.
        QVERIFY2(groups.size() == 1,
                 qPrintable(u"the stroke is printed in %1 pieces"_s.arg(groups.size())));
        const QRect line = groups.first().translated(-2, -2);
        // Only a lower bound on size: the printed stroke may be thicker, but may not be more than
        // 2 pixels shorter in either direction.
        QVERIFY2(line.width() >= expected.width() - 2 && line.height() >= expected.height() - 2,
                 qPrintable(u"printed %1x%2, drawn %3x%4"_s.arg(line.width())
                                .arg(line.height())
                                .arg(expected.width())
                                .arg(expected.height())));
        // The top-left corner must lie within 2 pixels of the scaled one.
        QVERIFY(qAbs(line.left() - expected.left()) <= 2);
        QVERIFY(qAbs(line.top() - expected.top()) <= 2);
    }

    void pdfHasTheTextsInOrder()
    {
        saveSignature(kSyssn);
        // 23 characters, so the PDF must hold three merchant pieces in order.
        ZVManager::merchantName = u"上海米拉咖啡餐饮管理有限公司徐汇区第一分店AB"_s;
        const QString pdf = m_home.filePath(u"receipt.pdf"_s);
        {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setResolution(kReceiptDpi);
            printer.setOutputFileName(pdf);
            // The printer reports the same 463-pixel width as the recording device at 203 DPI.
            QCOMPARE(ReceiptPainter::receiptWidth(printer), 463);
            ReceiptPainter::paint(&printer, ReceiptPainter::fromSession());
        }
        QProcess pdftotext;
        // -bbox writes an HTML page with one <word> element and its box per word; "-" sends it to
        // standard output.
        pdftotext.start(u"pdftotext"_s, {u"-bbox"_s, pdf, u"-"_s});
        QVERIFY2(pdftotext.waitForFinished(30000), "pdftotext (poppler-utils) did not run");
        QCOMPARE(pdftotext.exitCode(), 0);
        const QString html = QString::fromUtf8(pdftotext.readAllStandardOutput());

        // Words in the order they come, each with the top of its box.
        static const QRegularExpression wordTag(
            u"<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"_s);
        // The words are joined without separators, and starts holds each word's offset in text; an
        // expected piece that pdftotext splits into several words is still found.
        QString text;
        QList<double> tops;
        QList<qsizetype> starts;
        for (auto m = wordTag.globalMatch(html); m.hasNext();) {
            const auto word = m.next();
            starts << text.size();
            tops << word.captured(2).toDouble();
            // Converting from HTML turns entities in the word, such as &amp;, back into
            // characters.
            text += QTextDocumentFragment::fromHtml(word.captured(3)).toPlainText();
        }
        const QStringList expected{u"交易收据"_s,
                                   u"￥12.34"_s,
                                   u"2026-12-14"_s,
                                   u"10:20:30"_s,
                                   u"交易商户:"_s,
                                   u"上海米拉咖啡餐饮管理"_s,
                                   u"有限公司徐汇区第一分"_s,
                                   u"店AB"_s,
                                   u"发卡行:"_s,
                                   u"招商银行"_s,
                                   u"卡号:"_s,
                                   u"622588******1234"_s,
                                   u"交易类型:"_s,
                                   u"消费"_s,
                                   u"交易编号:"_s,
                                   kSyssn,
                                   u"--持卡人签名--"_s,
                                   u"想办MIRA请登录："_s + kWeb,
                                   u"本人确认以上交易，同意将其计入本账户"_s};
        qsizetype at = 0;
        double lastTop = -1;
        for (const QString &piece : expected) {
            // The search starts after the previous match, so the pieces must appear in this order.
            const qsizetype found = text.indexOf(piece, at);
            QVERIFY2(found >= 0, qPrintable(piece + u" not found after: "_s + text.mid(at)));
            // Down the page, never up.
            const auto word = std::upper_bound(starts.begin(), starts.end(), found) - 1;
            const double top = tops.at(word - starts.begin());
            // A half-point tolerance lets a label and its value on the same row pass even if their
            // boxes differ slightly in top.
            QVERIFY2(top >= lastTop - 0.5, qPrintable(piece));
            lastTop = top;
            at = found + piece.size();
        }
    }
};

QTEST_MAIN(TestReceipt)
#include "tst_receipt.moc"
