#include "ReceiptSignature.h"

#include <algorithm>

namespace {
// How much ink a pixel holds: its darkness over a white page.
int ink(QRgb pixel)
{
    const int alpha = qAlpha(pixel);
    // Composited over white: lightness = gray * alpha + 255 * (1 - alpha).
    const int lightness = (qGray(pixel) * alpha + 255 * (255 - alpha)) / 255;
    return 255 - lightness;
}
} // namespace

QImage ReceiptSignature::reduce(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    const int sw = source.width();
    const int sh = source.height();
    const int tw = size.width();
    const int th = size.height();
    QImage reduced(size, QImage::Format_ARGB32);
    for (int ty = 0; ty < th; ++ty) {
        // The source rows this printed row covers, at least one.
        const int y0 = int(qint64(ty) * sh / th);
        const int y1 = std::max(y0 + 1, int((qint64(ty + 1) * sh + th - 1) / th));
        auto *out = reinterpret_cast<QRgb *>(reduced.scanLine(ty));
        for (int tx = 0; tx < tw; ++tx) {
            const int x0 = int(qint64(tx) * sw / tw);
            const int x1 = std::max(x0 + 1, int((qint64(tx + 1) * sw + tw - 1) / tw));
            int darkest = 0;
            for (int y = y0; y < std::min(y1, sh) && darkest < 255; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
                for (int x = x0; x < std::min(x1, sw); ++x)
                    darkest = std::max(darkest, ink(line[x]));
            }
            out[tx] = qRgba(0, 0, 0, darkest);
        }
    }
    return reduced;
}
