#pragma once

class QWidget;
class SignWidget;

// The cardholder's signature on the sign page, drawn with the mouse as the
// merchant's customer would: real press, move and release events on the
// page's drawing area.
namespace MouseSignature {

// Three strokes whose bounding box (200 x 216) is just over the smallest the
// page takes from the mouse.
void drawAcceptedStrokes(QWidget *area);

// Draws the accepted strokes on the page's area and presses "下一步".
void sign(SignWidget *page);

} // namespace MouseSignature
