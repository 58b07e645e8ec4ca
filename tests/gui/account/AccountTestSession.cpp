/*
 * Helpers for the account-page tests. start brings up the payment-server simulator and points the
 * program at it under a temporary home. login then signs in through the program's own server
 * client and copies the reply into the ZVManager session globals that the pages read, so it must
 * follow a successful start. The static helpers paint one delegate row onto a white image and
 * inspect the result or a delegate's laid-out cells, returning counts or a description that tests
 * assert on.
 */
#include "AccountTestSession.h"

#include "JsonCodec.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QAbstractItemModel>
#include <QPainter>
#include <QSignalSpy>
#include <QStyledItemDelegate>

bool AccountTestSession::start(QString *error)
{
    // Every failure path leaves text in error: here it is the simulator's own message, and
    // setUpProgramFor fills error itself.
    if (!m_sim.start(QStringLiteral(MIRA_SIM_SERVER))) {
        *error = m_sim.errorText();
        return false;
    }
    if (!setUpProgramFor(m_sim, m_dir.path(), error))
        return false;
    ZVManager::makeSessionKey();
    return true;
}

bool AccountTestSession::login(const QString &account, const QString &password, QString *error)
{
    // The credentials go into the session globals before Login, which is called without arguments.
    ZVManager::userAccount = account;
    ZVManager::password = password;
    ServerApi *api = ServerApi::instance();
    // The spy exists before Login is sent, so an answer that comes quickly is still caught.
    QSignalSpy answer(api, &ServerApi::LoginFinished);
    api->Login();
    // The first signal argument is the success flag and the second the reply text. A timeout and a
    // false flag both end with the same message.
    if (!answer.wait(20000) || !answer.at(0).at(0).toBool()) {
        *error = QStringLiteral("no login answer");
        return false;
    }
    const QVariantMap reply = JsonCodec::parse(answer.at(0).at(1).toString()).toMap();
    // Any response code other than "0000" fails, using the server's resperr text as the error.
    if (reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000")) {
        *error = reply.value(QStringLiteral("resperr")).toString();
        return false;
    }
    ZVManager::userId = reply.value(QStringLiteral("userid")).toString();
    ZVManager::opUid = reply.value(QStringLiteral("opuid")).toString();
    ZVManager::merchantName = reply.value(QStringLiteral("mchntnm")).toString();
    ZVManager::loggedIn = true;
    // These flags mark the trade list and the account data stale, so pages entered after this
    // login ask the server again.
    ZVManager::tradeListDirty = true;
    ZVManager::tradeListFirstLoad = true;
    ZVManager::accountDirty = true;
    return true;
}

QImage AccountTestSession::paintRow(const QStyledItemDelegate &delegate,
                                    const QAbstractItemModel &model, int row, QSize size)
{
    // An RGB32 image filled exactly white lets inkOutside treat any other pixel value as drawn.
    // Only column 0 of the row is painted.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.state = QStyle::State_Enabled;
    delegate.paint(&painter, option, model.index(row, 0));
    return image;
}

QImage AccountTestSession::paintRowWithMargin(const QStyledItemDelegate &delegate,
                                              const QAbstractItemModel &model, int row, QSize size,
                                              int margin)
{
    // The image grows by margin on every side. For example, a size of 100x40 with a margin of 40
    // gives a 180x120 image with the row's rectangle at (40,40).
    QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(margin, margin), size);
    option.state = QStyle::State_Enabled;
    delegate.paint(&painter, option, model.index(row, 0));
    return image;
}

QString AccountTestSession::cellsProblem(const QList<TextCell> &cells, const QRect &row,
                                         bool amountElided)
{
    // Only the first problem found, in cell order, is reported.
    for (const TextCell &cell : cells) {
        if (!row.contains(cell.rect))
            return cell.text + QStringLiteral(" lies outside the row");
        // A "￥" cell may only be elided when it really is cut: one that fits, or that does not end
        // in "…", counts as a problem.
        if (amountElided && cell.text.startsWith(u'￥')) {
            if (cell.fits() || !cell.shownText().endsWith(u'…'))
                return cell.text + QStringLiteral(" is not elided");
        } else if (!cell.fits()) {
            return QStringLiteral("%1: %2 wide in %3")
                .arg(cell.text)
                .arg(cell.naturalWidth())
                .arg(cell.rect.width());
        }
        // Cells are compared by address so that a cell is never tested against itself.
        for (const TextCell &other : cells) {
            if (&other != &cell && cell.rect.intersects(other.rect))
                return cell.text + QStringLiteral(" overlaps ") + other.text;
        }
    }
    return {};
}

int AccountTestSession::inkOutside(const QImage &image, const QRect &area)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Anti-aliased grey counts as ink, because any value other than exact white is
            // counted.
            if (!area.contains(x, y) && image.pixel(x, y) != qRgb(255, 255, 255))
                ++n;
        }
    }
    return n;
}

int AccountTestSession::pixelsNear(const QImage &image, const QRect &wanted, QColor colour)
{
    // Clipping to the image lets callers pass rectangles that run past its edges. The loops then
    // include the bottom and right edges, as QRect defines them.
    const QRect area = wanted.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel must be within 40. For example, (170,210,60) is near (144,195,31)
            // because the differences are 26, 15 and 29.
            if (qAbs(c.red() - colour.red()) <= 40 && qAbs(c.green() - colour.green()) <= 40 &&
                qAbs(c.blue() - colour.blue()) <= 40)
                ++n;
        }
    }
    return n;
}
