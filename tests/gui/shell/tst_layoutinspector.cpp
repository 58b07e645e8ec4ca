// The check for text the merchant cannot read whole, on small windows built
// to hold one fault each (or none).

#include "CellDelegate.h"
#include "LayoutInspector.h"
#include "NotifyWidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTextDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

// Used wherever a fixture needs text longer than its box; the 120 and 150 px boxes below are
// expected to cut it.
const QString kLong = u"2026-12-13 23:00:00~2026-12-14 23:00:00"_s;

// One cell per row, the row's text in a cell of a fixed width.
class FixedCellDelegate : public QStyledItemDelegate, public CellDelegate
{
public:
    FixedCellDelegate(int width, bool elide)
        : m_width(width)
        , m_elide(elide)
    {}
    // Returns one cell anchored at the row's left edge with a fixed width, whatever the row's
    // width. A width of 60 therefore cuts the text, and 1000 runs past the 380 px wide view.
    QList<TextCell> cells(const QRect &row, const QModelIndex &index) const override
    {
        TextCell cell;
        cell.rect = QRect(row.topLeft(), QSize(m_width, row.height()));
        cell.text = index.data().toString();
        cell.elide = m_elide;
        return {cell};
    }

private:
    int m_width;
    bool m_elide;
};

// The label becomes a child of parent, so the window owns it and frees it.
QLabel *label(QWidget *parent, const QString &text, QRect geometry)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

// The window of a fixture; its widgets are its children.
void build(const QString &fixture, QWidget *w)
{
    // Each branch builds one case, named as in the data table. An unknown name builds nothing and
    // so expects no finding.
    if (fixture == u"fits") {
        label(w, u"交易详情"_s, {10, 10, 200, 30});
    } else if (fixture == u"plain text cut") {
        label(w, kLong, {10, 10, 120, 30});
    } else if (fixture == u"rich text cut") {
        label(w, u"<p style='font-size:14pt'>"_s + kLong + u"</p>"_s, {10, 10, 200, 30});
    } else if (fixture == u"too low") {
        label(w, u"<p style='font-size:22pt'>交易</p>"_s, {10, 10, 200, 12});
    } else if (fixture == u"elided on purpose") {
        auto *l = label(w, QString(), {10, 10, 120, 30});
        // Elided beforehand to exactly the label's 120 px. The inspector must accept this visibly
        // shortened text, and the row expects no finding.
        l->setText(l->fontMetrics().elidedText(kLong, Qt::ElideRight, 120));
    } else if (fixture == u"wrapped, room enough") {
        // Two copies joined by a space give word wrap a break point. This 120 px height is
        // expected to fit, while the 20 px one below is not.
        auto *l = label(w, kLong + u" "_s + kLong, {10, 10, 150, 120});
        l->setWordWrap(true);
    } else if (fixture == u"wrapped, too short") {
        auto *l = label(w, kLong + u" "_s + kLong, {10, 10, 150, 20});
        l->setWordWrap(true);
    } else if (fixture == u"texts over each other") {
        label(w, u"2026-12-13 23:00:00"_s, {10, 10, 200, 30});
        // The second box starts at x=100, inside the first label's drawn date, so their texts
        // cross and the row expects an "overlaps" finding.
        label(w, u"￥2145.70"_s, {100, 10, 100, 30});
    } else if (fixture == u"boxes overlap, texts apart") {
        label(w, u"左"_s, {10, 10, 200, 30})->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The boxes span 10..210 and 100..300, but each holds one character aligned to opposite
        // ends. The drawn texts stay apart and no finding is expected, so the inspector compares
        // text, not boxes.
        label(w, u"右"_s, {100, 10, 200, 30})->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else if (fixture == u"hidden label cut") {
        // Cut to 50 px but hidden, and expected to produce nothing.
        label(w, kLong, {10, 10, 50, 30})->hide();
    } else if (fixture == u"notice over a label") {
        label(w, u"交易详情"_s, {10, 10, 200, 30});
        // A notice placed at 0,0 over the label is expected not to count as covering it.
        auto *notice = new NotifyWidget(w);
        notice->setText(u"保存成功"_s);
        notice->move(0, 0);
        notice->show();
    } else if (fixture == u"closing line break") {
        // The label's HTML ends in a line break, but its height is measured from the same HTML
        // without it. No finding is expected, so the trailing break must not claim a line of its
        // own.
        auto *l = label(w, u"<p>交易详情</p>第一行<br>第二行<br>"_s, {10, 10, 200, 0});
        l->setTextFormat(Qt::RichText);
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(u"<p>交易详情</p>第一行<br>第二行"_s);
        l->resize(200, int(doc.size().height()));
    } else if (fixture == u"mnemonic of a buddy") {
        auto *l = label(w, u"Output &file:"_s, {});
        l->setBuddy(new QPushButton(u"…"_s, w));
        // Width is the advance of the text without the ampersand plus one pixel, because the
        // ampersand marks the buddy mnemonic and is not drawn.
        l->setGeometry(10, 10, l->fontMetrics().horizontalAdvance(u"Output file:"_s) + 1, 30);
    } else if (fixture == u"button cut") {
        (new QPushButton(u"打印小票并发送电子小票"_s, w))->setGeometry(10, 10, 60, 30);
    } else if (fixture.startsWith(u"list")) {
        auto *model = new QStandardItemModel(w);
        model->appendRow(new QStandardItem(kLong));
        auto *view = new QListView(w);
        view->setGeometry(10, 10, 380, 200);
        view->setModel(model);
        const bool elide = fixture.contains(u"elided");
        // The name picks the case: "list cut" is 60 px and not elided, "list elided" is 60 px and
        // elided, and "list elided past" is 1000 px and elided.
        const int width = fixture.contains(u"past") ? 1000 : 60;
        // A view does not own its delegate.
        auto *delegate = new FixedCellDelegate(width, elide);
        // Parenting the delegate to the view ties the delegate's lifetime to the window's
        // children.
        delegate->setParent(view);
        view->setItemDelegate(delegate);
    }
}

} // namespace

class TestLayoutInspector : public QObject
{
    Q_OBJECT

private slots:
    void findsWhatCannotBeRead_data()
    {
        QTest::addColumn<QString>("fixture");
        // Tested with contains, so a row names a fragment of the finding (a word or a class name),
        // not the whole text.
        QTest::addColumn<QString>("found"); // what the one finding names, empty: none
        QTest::newRow("fits") << u"fits"_s << QString();
        QTest::newRow("plain text cut") << u"plain text cut"_s << u"needs"_s;
        QTest::newRow("rich text cut") << u"rich text cut"_s << u"needs"_s;
        QTest::newRow("too low") << u"too low"_s << u"needs"_s;
        QTest::newRow("elided on purpose") << u"elided on purpose"_s << QString();
        QTest::newRow("wrapped, room enough") << u"wrapped, room enough"_s << QString();
        QTest::newRow("wrapped, too short") << u"wrapped, too short"_s << u"needs"_s;
        QTest::newRow("texts over each other") << u"texts over each other"_s << u"overlaps"_s;
        QTest::newRow("boxes overlap, texts apart") << u"boxes overlap, texts apart"_s << QString();
        QTest::newRow("hidden label cut") << u"hidden label cut"_s << QString();
        QTest::newRow("notice over a label") << u"notice over a label"_s << QString();
        QTest::newRow("closing line break") << u"closing line break"_s << QString();
        QTest::newRow("mnemonic of a buddy") << u"mnemonic of a buddy"_s << QString();
        QTest::newRow("button cut") << u"button cut"_s << u"QPushButton"_s;
        QTest::newRow("list cell cut") << u"list cut"_s << u"QListView"_s;
        QTest::newRow("list cell elided") << u"list elided"_s << QString();
        QTest::newRow("list cell past the edge") << u"list elided past"_s << u"right edge"_s;
    }

    void findsWhatCannotBeRead()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, found);
        QWidget window;
        // 400x240 holds every fixture, the largest being the 380x200 list view placed at 10,10.
        window.resize(400, 240);
        build(fixture, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Called only after the window is exposed, so geometry and fonts are the ones actually
        // laid out.
        const QStringList problems = LayoutInspector::inspect(&window);
        if (found.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        } else {
            // An expected fault must yield exactly one finding, so a fixture that also triggers a
            // second finding fails here.
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(found), qPrintable(problems.first()));
        }
    }
};

QTEST_MAIN(TestLayoutInspector)
#include "tst_layoutinspector.moc"
