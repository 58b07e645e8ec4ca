/*
 * Turns text handed in by another program into an order, checks it, puts it into the session, and
 * shows the decode-error notice in one of two ways. parse feeds isValid, which should gate store.
 * When parsing fails both fields stay empty, so isValid rejects the result. showDecodeError blocks
 * until dismissed. openDecodeError returns at once and keeps one box open at a time.
 */
#include "OrderMessage.h"

#include "JsonCodec.h"
#include "ZVManager.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace {
const QString kDecodeErrorTitle = QStringLiteral("Tip");
const QString kDecodeErrorText = QStringLiteral("Data decode error, Try again");
} // namespace

OrderMessage OrderMessage::parse(const QString &message)
{
    OrderMessage order;
    // Without the prefix an empty order comes back, and isValid then fails on the empty order
    // number.
    if (!message.startsWith(Prefix))
        return order;
    bool ok = false;
    // Everything after the prefix is read as JSON. A value that is not an object gives an empty
    // map, so both fields come out empty.
    const QVariantMap map = JsonCodec::parse(message.mid(Prefix.size()), ok).toMap();
    if (!ok)
        return order;
    order.orderNo = map.value(QStringLiteral("orderNo")).toString();
    order.callbackUrl = map.value(QStringLiteral("callbackUrl")).toString();
    return order;
}

bool OrderMessage::isValid() const
{
    if (orderNo.isEmpty())
        return false;
    const QUrl url(callbackUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void OrderMessage::store() const
{
    ZVManager::orderNo = orderNo;
    ZVManager::callbackUrl = callbackUrl;
    ZVManager::tradeType = 3;
}

void OrderMessage::showDecodeError(QWidget *parent)
{
    QMessageBox::information(parent, kDecodeErrorTitle, kDecodeErrorText);
}

bool OrderMessage::openDecodeError(QWidget *parent)
{
    // The guard is a QPointer, so it turns null by itself when the box deletes itself on close,
    // and the next error can open a new box.
    static QPointer<QMessageBox> open;
    if (open)
        return false;
    auto *box = new QMessageBox(QMessageBox::Information, kDecodeErrorTitle, kDecodeErrorText,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    open = box;
    box->show();
    return true;
}
