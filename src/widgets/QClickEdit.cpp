/*
 * Runs a line edit whose hint is real text, set in a small grey font. focusInEvent clears the hint
 * and switches to the normal look; focusOutEvent puts the hint back when the edit is left empty.
 * Because the hint is ordinary text, showsHint, enteredText and input compare the text with m_hint
 * to tell the hint from typed input.
 */
#include "QClickEdit.h"

#include <QMouseEvent>

QClickEdit::QClickEdit(QWidget *parent)
    : QLineEdit(parent)
{}

void QClickEdit::setHint(const QString &hint)
{
    m_hint = hint;
    setText(hint);
    setHintLook(true);
}

bool QClickEdit::showsHint() const
{
    return !m_hint.isEmpty() && text() == m_hint;
}

QString QClickEdit::enteredText() const
{
    const QString typed = text().trimmed();
    // The trimmed text is compared, so typing exactly the hint's words also counts as nothing
    // entered.
    return typed == m_hint ? QString() : typed;
}

void QClickEdit::setEnteredText(const QString &text)
{
    // With the focus on the edit, an empty text is set plainly, so no hint appears under the
    // cursor.
    if (text.isEmpty() && !hasFocus()) {
        setHint(m_hint);
        return;
    }
    setText(text);
    setHintLook(false);
}

QString QClickEdit::input() const
{
    return showsHint() ? QString() : text();
}

void QClickEdit::setHintLook(bool hintLook)
{
    QFont f = font();
    // Hint at 10 pt in grey, typed text at 12 pt in black.
    f.setPointSize(hintLook ? 10 : 12);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Text, hintLook ? QColor(150, 150, 150) : QColor(Qt::black));
    setPalette(p);
}

void QClickEdit::focusInEvent(QFocusEvent *event)
{
    emit LineEditFocusIn();
    if (!m_hint.isEmpty()) {
        setHintLook(false);
        // Only the hint is cleared; text the user typed stays.
        if (text() == m_hint)
            clear();
    }
    QLineEdit::focusInEvent(event);
}

void QClickEdit::focusOutEvent(QFocusEvent *event)
{
    emit LineEditFocusOut();
    if (!m_hint.isEmpty() && text().isEmpty()) {
        setText(m_hint);
        setHintLook(true);
    }
    QLineEdit::focusOutEvent(event);
}

void QClickEdit::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit LineEditClicked();
    QLineEdit::mousePressEvent(event);
}
