#pragma once

#include <QImage>
#include <QSize>

// Shrinks a cardholder's signature for the receipt so that its strokes stay
// whole lines. The sign page draws strokes one or two pixels wide on a canvas
// about three and a half times the printed size: picking one source pixel
// per printed pixel drops most of a thin stroke, and averaging leaves a pale
// grey that a thermal printer leaves out. Each printed pixel instead takes the
// darkest ink of the source pixels it covers, so a stroke keeps at least one
// printed pixel of full ink wherever it passes.
class ReceiptSignature
{
public:
    // Black ink with the coverage as alpha; a transparent or white background
    // stays clear. A null picture or an empty size gives a null image.
    static QImage reduce(const QImage &picture, QSize size);
};
