/*
 * Builds the shared panel for the pages that end a trade. The constructor lays out a fixed-size
 * background label with the logo, a centred heading row (the state picture beside the title), a
 * column of message lines and a button row. Pages then fill it through setTitle, addLine with
 * setLine, and addButton.
 */
#include "ResultPanel.h"

#include "PageControls.h"
#include "ResourcePixmap.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

ResultPanel::ResultPanel(const QString &statePicture, QWidget *parent)
    : QLabel(parent)
    , m_titleLabel(new QLabel(this))
    , m_lines(new QVBoxLayout)
    , m_buttons(new QHBoxLayout)
{
    setFixedSize(620, 340);
    setPixmap(ResourcePixmap::load(QStringLiteral(":/common/background")));
    setScaledContents(true);

    auto *logo = new QLabel(this);
    logo->setPixmap(ResourcePixmap::load(QStringLiteral(":/tradeResult/logo")));
    auto *state = new QLabel(this);
    state->setPixmap(QPixmap(statePicture));
    m_titleLabel->setStyleSheet(QStringLiteral("QLabel{color:#00a2e0}"));
    m_titleLabel->setTextFormat(Qt::RichText);

    auto *heading = new QHBoxLayout;
    heading->addStretch();
    heading->addWidget(state);
    heading->addWidget(m_titleLabel);
    heading->addStretch();
    m_lines->setSpacing(0);
    m_buttons->setSpacing(30);
    // This leading stretch, together with the stretch addButton adds after each button, spaces the
    // buttons evenly with equal room at both ends.
    m_buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->addWidget(logo, 0, Qt::AlignLeft);
    layout->addLayout(heading);
    layout->addLayout(m_lines);
    layout->addStretch();
    layout->addLayout(m_buttons);
}

void ResultPanel::setTitle(const QString &title)
{
    // The plain title is kept for title(); only the label gets the escaped, styled markup.
    m_title = title;
    m_titleLabel->setText(QStringLiteral("<p style='font-size:16pt;font-weight:bold'>") +
                          title.toHtmlEscaped() + QStringLiteral("</p>"));
}

QLabel *ResultPanel::addLine()
{
    auto *line = new QLabel(this);
    line->setTextFormat(Qt::RichText);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignHCenter);
    m_lines->addWidget(line);
    return line;
}

void ResultPanel::setLine(QLabel *line, const QString &text)
{
    // setLine is static, so it works on any label, and it escapes the text so that markup in it
    // shows as written.
    line->setText(QStringLiteral("<p style='font-size:13pt;color:#545759'>") +
                  text.toHtmlEscaped() + QStringLiteral("</p>"));
}

QPushButton *ResultPanel::addButton(const QString &text, const char *role)
{
    QPushButton *button = PageControls::roleButton(text, role, this);
    m_buttons->addWidget(button);
    m_buttons->addStretch();
    return button;
}
