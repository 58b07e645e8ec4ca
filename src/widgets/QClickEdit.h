#pragma once

#include <QLineEdit>

// A line edit that shows a grey hint as its text until it gets the focus.
class QClickEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QClickEdit(QWidget *parent = nullptr);

    void setHint(const QString &hint);
    QString hint() const { return m_hint; }
    // True while the edit only shows its hint, not something typed.
    bool showsHint() const;
    // What was typed, without surrounding blanks; empty while the edit holds
    // nothing but its hint (or the hint's text).
    QString enteredText() const;
    // Fills the edit as if typed: normal look, or the hint when text is empty.
    void setEnteredText(const QString &text);
    // What was typed: empty while the edit shows its hint, so that the hint
    // is never taken for input.
    QString input() const;

signals:
    void LineEditClicked();
    void LineEditFocusIn();
    void LineEditFocusOut();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setHintLook(bool hintLook);

    QString m_hint;
};
