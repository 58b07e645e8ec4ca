#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The plain controls the pages are laid out with, made alike everywhere.
namespace PageControls {

// A label that shows its text as rich text (the pages style their lines with
// inline HTML; outside text must be escaped before it goes in).
QLabel *richLabel(const QString &html, QWidget *parent);

// A 180 × 50 page button styled by the shared style sheet through its role
// ("blue" or "orange").
QPushButton *roleButton(const QString &text, const char *role, QWidget *parent);

} // namespace PageControls
