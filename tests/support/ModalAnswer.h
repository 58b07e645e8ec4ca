#pragma once

#include <QString>

// Answers the next modal message box that appears by clicking the button with
// the given text, and remembers the box's title and text for the test.
class ModalAnswer
{
public:
    explicit ModalAnswer(const QString &buttonText);
    ~ModalAnswer();

    bool answered() const { return m_state->answered; }
    QString title() const { return m_state->title; }
    QString text() const { return m_state->text; }

private:
    struct State
    {
        bool answered = false;
        QString title;
        QString text;
    };
    State *m_state;
    class QTimer *m_timer;
};
