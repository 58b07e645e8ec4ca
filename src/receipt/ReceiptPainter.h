#pragma once

#include <QImage>
#include <QString>

class QPaintDevice;

// Draws the paper receipt of one trade on any paint device: a receipt printer,
// a PDF file or a test's recording device. The layout follows a 58 mm roll
// and scales with the device's logical resolution.
class ReceiptPainter
{
public:
    // 58 mm in inches.
    static constexpr double ReceiptInches = 2.283464566929134;
    static constexpr QSize SignatureSize{160, 73};
    // Texts longer than this are printed on several lines.
    static constexpr int PieceLength = 10;

    struct Content
    {
        QString displayAmount;
        QString origDtm;
        QString merchantName;
        QString issuerBank;
        QString shownCardNo;
        QString tradeName;
        QString syssn;
        // Null when the trade has no saved signature picture.
        QImage signature;
        // The maker's web address, printed at the foot.
        QString webAddress;
        QString fontFamily;
    };

    // The trade in the session with its saved signature picture, the web
    // address and the font of the deployment settings.
    static Content fromSession();
    // The receipt font: the deployment setting's family, else SimSun when
    // installed, else an installed font that has Chinese, else SimSun (left
    // to the system's substitution).
    static QString fontFamily();

    static int receiptWidth(const QPaintDevice &device);
    static void paint(QPaintDevice *device, const Content &content);
};
