/*
 * Lays out one trade's receipt on a paint device in units of one twenty-fourth of the receipt
 * width, so the same coordinates fit any resolution. fromSession gathers the session's trade
 * fields, signature picture and font into a Content. paint then walks a Pen down the page, drawing
 * in this order: title, amount, time, a rule, the labelled fields, a second rule, the signature
 * and the footer.
 */
#include "ReceiptPainter.h"

#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "ReceiptSignature.h"
#include "ZVManager.h"

#include <QFontDatabase>
#include <QPaintDevice>
#include <QPainter>

namespace {

// The pen of a receipt: a baseline origin that moves down the page.
class Pen
{
public:
    Pen(QPainter *painter, int unit)
        : m_painter(painter)
        , m_unit(unit)
    {}

    // The position is kept in pixels; each move multiplies its units by the unit width.
    void down(double units) { m_y += units * m_unit; }
    void setY(double units) { m_y = units * m_unit; }
    double y() const { return m_y; }

    void text(double xUnits, const QString &text)
    {
        m_painter->drawText(QPoint(int(xUnits * m_unit), int(m_y)), text);
    }

    // The text in pieces of PieceLength characters, one line each. An empty
    // text still takes its line, so that the next label does not print over
    // this one's.
    void pieces(double xUnits, const QString &text)
    {
        // The do-while draws at least once. A 23-character text prints characters 0–9, 10–19 and
        // 20–22 on three lines and moves the pen down 6 units; an empty text still uses one line.
        qsizetype at = 0;
        do {
            this->text(xUnits, text.mid(at, ReceiptPainter::PieceLength));
            down(2);
            at += ReceiptPainter::PieceLength;
        } while (at < text.size());
    }

private:
    QPainter *m_painter;
    int m_unit;
    double m_y = 0;
};

// Changes only size and weight, so the family that paint set from Content stays.
void setFont(QPainter *painter, int pixelSize, bool bold)
{
    QFont font = painter->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    painter->setFont(font);
}

} // namespace

QString ReceiptPainter::fontFamily()
{
    const QString configured = DeploymentConfig::instance().text(ConfigKey::ReceiptFont);
    if (!configured.isEmpty())
        return configured;
    const QString simSun = QStringLiteral("SimSun");
    if (QFontDatabase::hasFamily(simSun))
        return simSun;
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? simSun : chinese.first();
}

ReceiptPainter::Content ReceiptPainter::fromSession()
{
    Content content;
    content.displayAmount = ZVManager::displayAmount;
    content.origDtm = ZVManager::origDtm;
    content.merchantName = ZVManager::merchantName;
    content.issuerBank = ZVManager::issuerBank;
    content.shownCardNo = ZVManager::shownCardNo;
    content.tradeName = ZVManager::tradeName;
    content.syssn = ZVManager::syssn;
    // A path that fails to load leaves the image null, and paint then skips the signature.
    const QString picture = ZVManager::signaturePicturePath(ZVManager::syssn);
    if (!picture.isEmpty())
        content.signature.load(picture);
    content.webAddress = DeploymentConfig::instance().text(ConfigKey::WebHome);
    content.fontFamily = fontFamily();
    return content;
}

int ReceiptPainter::receiptWidth(const QPaintDevice &device)
{
    // At 203 dpi: 203 × 2.2835 ≈ 463.5, truncated to 463 pixels.
    return int(device.logicalDpiX() * ReceiptInches);
}

void ReceiptPainter::paint(QPaintDevice *device, const Content &content)
{
    const int width = receiptWidth(*device);
    // Continuing the 463-pixel example: u = 19, so small text is int(1.3 × 19) = 24 pixels, the
    // title int(2.5 × 19) = 47 and the amount int(3.5 × 19) = 66.
    const int u = width / 24;
    QPainter painter(device);
    QFont font(content.fontFamily);
    painter.setFont(font);
    Pen pen(&painter, u);
    // Draws across at the pen's current height, from fromX to nine tenths of the width.
    const auto rule = [&](int fromX) {
        painter.drawLine(QLineF(fromX, pen.y(), width * 9 / 10, pen.y()));
    };
    const int small = int(1.3 * u);

    setFont(&painter, int(2.5 * u), true);
    pen.setY(2);
    pen.text(5.2, QStringLiteral("交易收据"));

    setFont(&painter, int(3.5 * u), true);
    pen.down(5);
    pen.text(4, QStringLiteral("￥") + content.displayAmount);

    setFont(&painter, small, false);
    pen.down(5);
    pen.text(4.3, content.origDtm);

    setFont(&painter, small, true);
    pen.down(1.5);
    rule(width / 12);

    setFont(&painter, small, false);
    pen.down(2);
    pen.text(1.5, QStringLiteral("交易商户:"));
    // pieces moves the pen down itself, so the next label follows at once; the single-line fields
    // below move with explicit down steps.
    pen.pieces(7.6, content.merchantName);
    pen.text(1.5, QStringLiteral("发卡行:"));
    pen.pieces(7.6, content.issuerBank);
    pen.text(1.5, QStringLiteral("卡号:"));
    pen.text(7.6, content.shownCardNo);
    pen.down(2);
    pen.text(1.5, QStringLiteral("交易类型:"));
    pen.text(7.6, content.tradeName);
    pen.down(2);
    pen.text(1.5, QStringLiteral("交易编号:"));
    pen.text(7.6, content.syssn);

    setFont(&painter, small, true);
    pen.down(2);
    rule(width / 10);

    setFont(&painter, small, false);
    pen.down(2);
    pen.text(1.5, QStringLiteral("--持卡人签名--"));
    pen.down(2);
    // The picture is drawn at the pen's height without moving the pen; the footer's down(10) alone
    // gives the space below it.
    if (!content.signature.isNull()) {
        painter.drawImage(QPointF(1.5 * u, pen.y()),
                          ReceiptSignature::reduce(content.signature, SignatureSize));
    }

    setFont(&painter, u, false);
    pen.down(10);
    pen.text(1.5, QStringLiteral("想办MIRA请登录：") + content.webAddress);
    pen.down(1.5);
    pen.text(1.5, QStringLiteral("本人确认以上交易，同意将其计入本账户"));
}
