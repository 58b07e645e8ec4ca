/*
 * Loads the application style sheet from a resource and checks how it renders. It checks that
 * every url() in the sheet names an existing file, that push buttons tagged with a "role" property
 * paint recognisable colours, that radio buttons tagged with a "mode" property draw an indicator
 * that changes when checked, and that a "tradelist" scroll bar gets its width. init clears a
 * shared message list, installs a handler that fills it and applies the sheet to the whole
 * application; cleanup undoes both. Three of the tests fail on any collected warning.
 */
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Emptied in init and filled by collect, so a test sees only the messages produced since it
// started.
QStringList warnings;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug and info output is ignored; warnings, criticals and fatal messages are all kept.
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

QString styleSheet()
{
    QFile file(u":/qss/mira"_s);
    // An unreadable resource gives an empty string, which init's QVERIFY turns into a failure
    // instead of testing an unstyled application.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The colour in the middle of a widget as it is drawn.
QColor centre(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    // Samples the middle pixel of an offscreen rendering, for example (90, 25) on a 180x50 button.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestStyleSheet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyPictureItNamesExists();
    void buttonsTakeTheirRoleColours();
    void signatureModeIndicatorsShowTheirPictures();
    void scrollBarAppliesCleanly();
};

void TestStyleSheet::init()
{
    warnings.clear();
    // The list is cleared before the handler goes in, so no message from an earlier test can leak
    // in.
    qInstallMessageHandler(collect);
    const QString sheet = styleSheet();
    QVERIFY(!sheet.isEmpty());
    qApp->setStyleSheet(sheet);
}

void TestStyleSheet::cleanup()
{
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(nullptr);
}

void TestStyleSheet::everyPictureItNamesExists()
{
    // The capture is everything between the parentheses, handed as is to QFile::exists.
    static const QRegularExpression url(u"url\\(([^)]*)\\)"_s);
    int count = 0;
    for (const auto &match : url.globalMatch(styleSheet())) {
        QVERIFY2(QFile::exists(match.captured(1)), qPrintable(match.captured(1)));
        ++count;
    }
    // An exact count means a regular expression that matched nothing cannot pass the loop
    // vacuously.
    QCOMPARE(count, 6);
}

void TestStyleSheet::buttonsTakeTheirRoleColours()
{
    QPushButton blue(u"OK"_s);
    blue.setProperty("role", u"blue"_s);
    QPushButton orange(u"OK"_s);
    orange.setProperty("role", u"orange"_s);
    QPushButton grey(u"OK"_s);
    grey.setProperty("role", u"grey"_s);
    for (QPushButton *b : {&blue, &orange, &grey}) {
        b->resize(180, 50);
        b->setText(QString()); // measure the background, not the text
        b->ensurePolished();
    }

    const QColor b = centre(blue);
    QVERIFY2(b.blue() > 200 && b.red() < 100, qPrintable(b.name()));
    const QColor o = centre(orange);
    QVERIFY2(o.red() > 200 && o.blue() < 100, qPrintable(o.name()));
    const QColor g = centre(grey);
    // Grey must be light (red above 220) and nearly neutral (red and blue within 20 of each
    // other).
    QVERIFY2(g.red() > 220 && qAbs(g.red() - g.blue()) < 20, qPrintable(g.name()));

    blue.setEnabled(false);
    // Only requires the disabled centre to differ from the enabled colour.
    QVERIFY2(centre(blue) != b, "a disabled button looks enabled");
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

void TestStyleSheet::signatureModeIndicatorsShowTheirPictures()
{
    for (const QString &mode : {u"pad"_s, u"mouse"_s}) {
        QRadioButton button;
        // The property is set before ensurePolished so the sheet's property selectors match on the
        // first polish.
        button.setProperty("mode", mode);
        button.resize(120, 60);
        button.ensurePolished();
        const QImage off = button.grab().toImage();
        button.setChecked(true);
        const QImage on = button.grab().toImage();
        // The indicator's frame at its left edge: white when unchecked,
        // blue when checked.
        const QPoint probe(6, on.height() / 2);
        QVERIFY2(on.pixelColor(probe).blue() > 200 && on.pixelColor(probe).red() < 100,
                 qPrintable(mode + u' ' + on.pixelColor(probe).name()));
        // The unchecked frame only has to be light in red; the blue test applies to the checked
        // picture.
        QVERIFY2(off.pixelColor(probe).red() > 200,
                 qPrintable(mode + u' ' + off.pixelColor(probe).name()));
    }
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

void TestStyleSheet::scrollBarAppliesCleanly()
{
    QListWidget list;
    list.verticalScrollBar()->setProperty("role", u"tradelist"_s);
    list.verticalScrollBar()->style()->unpolish(list.verticalScrollBar());
    // Style sheets match dynamic properties when polishing, so a property set after creation needs
    // an unpolish and polish to take effect.
    list.verticalScrollBar()->style()->polish(list.verticalScrollBar());
    // Fifty rows in a 300 px high list overflow it, so the vertical bar is really shown when its
    // width is read.
    for (int i = 0; i < 50; ++i)
        list.addItem(QString::number(i));
    list.resize(280, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(list.verticalScrollBar()->width(), 18);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

QTEST_MAIN(TestStyleSheet)
#include "tst_stylesheet.moc"
