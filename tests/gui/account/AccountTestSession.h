#pragma once

#include "SimServerProcess.h"
#include "TextCell.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

class QStyledItemDelegate;
class QAbstractItemModel;

// A payment-server simulator with the program pointed at it, and a merchant or
// operator logged in through the real server client.
class AccountTestSession
{
public:
    static constexpr char Merchant[] = "18600000001";
    static constexpr char MerchantPassword[] = "mira2demo";

    // Starts the simulator and points the program at it; false with error.
    bool start(QString *error);
    // Logs in and fills the session as the login page does; false with error.
    bool login(const QString &account, const QString &password, QString *error);

    SimServerProcess &sim() { return m_sim; }
    QString homeDir() const { return m_dir.path(); }

    // One row of a list as its delegate paints it, on white.
    static QImage paintRow(const QStyledItemDelegate &delegate, const QAbstractItemModel &model,
                           int row, QSize size);
    // The row painted in the middle of a white picture with margin pixels
    // around it, to see whether anything is drawn outside the row.
    static QImage paintRowWithMargin(const QStyledItemDelegate &delegate,
                                     const QAbstractItemModel &model, int row, QSize size,
                                     int margin);
    // Pixels that are not white outside area.
    static int inkOutside(const QImage &image, const QRect &area);
    // What is wrong with a row's laid-out cells, empty when nothing: a cell
    // outside the row, a value cut rather than shown whole, two cells that
    // overlap. An amount ("￥…") may be elided when amountElided.
    static QString cellsProblem(const QList<TextCell> &cells, const QRect &row, bool amountElided);
    // Pixels in area close to colour (each channel within 40).
    static int pixelsNear(const QImage &image, const QRect &area, QColor colour);

private:
    SimServerProcess m_sim;
    QTemporaryDir m_dir;
};
