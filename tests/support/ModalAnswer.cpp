/*
 * Answers a modal message box by polling every 20 ms for the active modal widget. Once it is a
 * QMessageBox with a button of the wanted text, the title and text go into the shared State, the
 * timer stops and the button is clicked. The lambda holds plain pointers to State and timer, which
 * the destructor deletes timer first, so a queued timeout cannot reach freed State. Polling
 * happens only while an event loop runs.
 */
#include "ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

ModalAnswer::ModalAnswer(const QString &buttonText)
    : m_state(new State)
    , m_timer(new QTimer)
{
    m_timer->setInterval(20);
    State *state = m_state;
    QTimer *timer = m_timer;
    QObject::connect(m_timer, &QTimer::timeout, [state, timer, buttonText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonText) {
                state->answered = true;
                state->title = box->windowTitle();
                state->text = box->text();
                timer->stop();
                button->click();
                return;
            }
        }
    });
    m_timer->start();
}

ModalAnswer::~ModalAnswer()
{
    delete m_timer;
    delete m_state;
}
