#include "LayoutInspector.h"

#include "CellDelegate.h"
#include "NotifyWidget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <cmath>

namespace {

constexpr int LineSlack = 2;

QString plainText(const QLabel *label)
{
    const QString text = label->text();
    return Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText
               ? QTextDocumentFragment::fromHtml(text).toPlainText().simplified()
               : text.simplified();
}

QString describe(const QWidget *widget, const QString &text)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += u'#' + widget->objectName();
    return name + QStringLiteral(" \"") + text.left(40) + u'"';
}

QString where(const QRect &r)
{
    return QStringLiteral(" at %1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Shown to the merchant: visible up to the window, and not covered by a
// floating notice (which is looked at on its own).
bool shown(const QWidget *widget, const QWidget *window)
{
    return widget->isVisibleTo(window) && widget->width() > 0 && widget->height() > 0;
}

bool insideNotice(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const NotifyWidget *>(w))
            return true;
    }
    return false;
}

bool hasText(const QLabel *label)
{
    return !label->text().trimmed().isEmpty() && label->pixmap().isNull() && !label->movie();
}

// A label's text laid out as the label lays it out: the size of the whole
// document, and the part of it the lines' ink takes (paragraph margins after
// the last line draw nothing and may fall outside the label).
struct LabelText
{
    QSizeF document;
    QRectF ink;
};

LabelText layOut(const QLabel *label)
{
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    doc.setDocumentMargin(0);
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        doc.setHtml(label->text());
    } else {
        // A plain label with a buddy shows "&x" as an underlined x.
        QString text = label->text();
        if (label->buddy())
            text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
        doc.setPlainText(text);
    }
    if (label->wordWrap())
        doc.setTextWidth(label->contentsRect().width() - 2 * label->margin());
    QRectF ink;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QPointF at = doc.documentLayout()->blockBoundingRect(block).topLeft();
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            // A line a closing <br> leaves behind shows nothing.
            const QTextLine line = layout->lineAt(i);
            if (line.naturalTextWidth() > 0)
                ink |= line.naturalTextRect().translated(at);
        }
    }
    return {doc.size(), ink};
}

QRect contentsOf(const QLabel *label)
{
    const int m = label->margin();
    return label->contentsRect().adjusted(m, m, -m, -m);
}

// Where a label's text is drawn, in window coordinates: its document placed
// by the label's alignment inside its contents, narrowed to the lines' ink.
QRect textRect(const QLabel *label, const QWidget *window)
{
    const QRect contents = contentsOf(label);
    const LabelText text = layOut(label);
    const QRect placed =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                            text.document.toSize().boundedTo(contents.size()), contents);
    const QRect drawn = text.ink.toAlignedRect().translated(placed.topLeft()).intersected(contents);
    return QRect(label->mapTo(window, drawn.topLeft()), drawn.size());
}

void inspectLabel(const QLabel *label, QStringList *problems)
{
    const QRect contents = contentsOf(label);
    const LabelText text = layOut(label);
    // The lines' ink must lie inside the label. A line's box reaches below
    // the lowest descender by a pixel or two of leading, which may fall
    // outside without cutting anything.
    const QSize needed(int(std::ceil(text.ink.right())), int(std::ceil(text.ink.bottom())));
    if (needed.width() > contents.width() || needed.height() > contents.height() + LineSlack)
        *problems << describe(label, plainText(label)) +
                         QStringLiteral(" needs %1 x %2 px, has %3 x %4")
                             .arg(needed.width())
                             .arg(needed.height())
                             .arg(contents.width())
                             .arg(contents.height());
}

void inspectButton(const QAbstractButton *button, QStringList *problems)
{
    if (button->text().isEmpty())
        return;
    int needed = button->fontMetrics().horizontalAdvance(button->text());
    if (!button->icon().isNull())
        needed += button->iconSize().width() + 4;
    if (needed > button->width())
        *problems << describe(button, button->text()) +
                         QStringLiteral(" needs %1 px, has %2").arg(needed).arg(button->width());
}

void inspectView(const QAbstractItemView *view, QStringList *problems)
{
    const auto *delegate = dynamic_cast<const CellDelegate *>(view->itemDelegate());
    const QAbstractItemModel *model = view->model();
    if (!delegate || !model)
        return;
    const QRect viewport = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QRect item = view->visualRect(index);
        if (!item.intersects(viewport))
            continue;
        for (const TextCell &cell : delegate->cells(item, index)) {
            if (cell.text.isEmpty())
                continue;
            if (cell.rect.right() > viewport.right())
                *problems << describe(view, cell.text) +
                                 QStringLiteral(" runs past the list's right edge");
            else if (!cell.elide && !cell.fits())
                *problems << describe(view, cell.text) + QStringLiteral(" needs %1 px, has %2")
                                                             .arg(cell.naturalWidth())
                                                             .arg(cell.rect.width());
        }
    }
}

bool related(const QWidget *a, const QWidget *b)
{
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

} // namespace

QStringList LayoutInspector::inspect(const QWidget *window)
{
    QStringList problems;
    QList<QPair<const QLabel *, QRect>> texts;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        // A dialog over the window is a window of its own, looked at alone.
        if (widget->window() != window || !shown(widget, window))
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            if (!hasText(label))
                continue;
            inspectLabel(label, &problems);
            if (!insideNotice(label))
                texts.append({label, textRect(label, window)});
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            inspectButton(button, &problems);
        } else if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
            inspectView(view, &problems);
        }
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            const auto &[a, ra] = texts.at(i);
            const auto &[b, rb] = texts.at(j);
            if (!related(a, b) && ra.intersects(rb))
                problems << describe(a, plainText(a)) + QStringLiteral(" overlaps ") +
                                describe(b, plainText(b)) + where(ra.intersected(rb));
        }
    }
    return problems;
}
