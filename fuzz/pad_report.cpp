// The signature pad: its HID report descriptor, then input reports of the
// length the descriptor declares, read as pen samples and mapped into the
// drawing area through calibration corners as the settings file holds them.
#include "FuzzInput.h"
#include "HidReportDescriptor.h"
#include "PadCalibration.h"
#include "PenSample.h"

#include <QStringList>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    QStringList corners;
    for (int i = 0; i < 4; ++i)
        corners << QString::fromUtf8(in.bytes(in.byte() % 24));
    const QByteArray descriptor = in.chunk();

    KVTHidCaps caps;
    const bool parsed =
        parseReportDescriptor(reinterpret_cast<const std::uint8_t *>(descriptor.constData()),
                              std::size_t(descriptor.size()), &caps);
    const std::size_t length =
        parsed && caps.inputReportByteLength ? caps.inputReportByteLength : 64;

    PadCalibration calibration;
    const bool calibrated = calibration.setCorners(corners);
    while (!in.atEnd()) {
        const QByteArray report = in.bytes(length);
        short x = 0, y = 0;
        bool pen = false;
        if (!penSample(reinterpret_cast<const std::uint8_t *>(report.constData()),
                       std::size_t(report.size()), &x, &y, &pen))
            continue;
        if (calibrated && pen && x != 0)
            calibration.map(quint16(x), quint16(y));
    }
    return 0;
}
