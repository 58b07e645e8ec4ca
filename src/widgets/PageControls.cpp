/*
 * Factories for controls built the same way on every page; the given parent owns each new widget.
 */
#include "PageControls.h"

#include <QLabel>
#include <QPushButton>

namespace PageControls {

QLabel *richLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    return label;
}

QPushButton *roleButton(const QString &text, const char *role, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Stored as a string property so the shared style sheet can pick the button's look by its
    // role.
    button->setProperty("role", QLatin1StringView(role));
    button->setFixedSize(180, 50);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace PageControls
