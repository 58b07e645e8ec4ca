/*
 * Prints the session's trade receipt through the system print dialog, naming a PDF output file
 * after the trade's serial number when a receipt folder is configured.
 */
#include "printer.h"

#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "ReceiptPainter.h"
#include "ZVManager.h"

#include <QDir>
#include <QPrintDialog>
#include <QPrinter>

void printer::printTrade()
{
    // At screen resolution the receipt width, and with it every layout unit, follows the device's
    // logical DPI.
    QPrinter device(QPrinter::ScreenResolution);
    device.setOutputFormat(QPrinter::NativeFormat);
    const QString pdfDir = DeploymentConfig::instance().path(ConfigKey::ReceiptPdfDir);
    if (!pdfDir.isEmpty() && QDir().mkpath(pdfDir)) {
        // A serial number that isPlainName rejects gives receipt.pdf.
        const QString name =
            ZVManager::isPlainName(ZVManager::syssn) ? ZVManager::syssn : QStringLiteral("receipt");
        device.setOutputFileName(QDir(pdfDir).filePath(name + QStringLiteral(".pdf")));
    }
    QPrintDialog dialog(&device);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ReceiptPainter::paint(&device, ReceiptPainter::fromSession());
}
