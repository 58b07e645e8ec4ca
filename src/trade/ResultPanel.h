#pragma once

#include <QLabel>

class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

// The look shared by the pages that end a trade: a 620 x 340 panel with the
// logo, a state picture, a title, message lines and a row of buttons.
class ResultPanel : public QLabel
{
    Q_OBJECT

public:
    ResultPanel(const QString &statePicture, QWidget *parent);

    // Texts are plain: markup in them is shown as text.
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    // Adds a message line and returns it; its text is set with setLine().
    QLabel *addLine();
    static void setLine(QLabel *line, const QString &text);
    // A button of the given style role ("blue", "orange").
    QPushButton *addButton(const QString &text, const char *role);

private:
    QLabel *m_titleLabel;
    QString m_title;
    QVBoxLayout *m_lines;
    QHBoxLayout *m_buttons;
};
