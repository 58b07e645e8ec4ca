/*
 * Checks the program's image resources against one table of names, kinds and drawn sizes.
 * entries() builds that table; the data functions turn it into test rows, and entry() looks up one
 * name for the size and kind checks. Each picture must exist, decode at its size, hold visible
 * pixels and, for strips, have four frames that differ. The catalogue must list exactly the
 * table's names, the sizes must fit the panels and title bars, and every picture built to PNG must
 * equal its SVG source drawn once and at twice the size.
 */
#include "ResourceCatalog.h"
#include "ResourceIcon.h"
#include "ResourcePixmap.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Decides which checks picture() applies to a resource.
enum Kind {
    Still, // one picture
    Strip, // four frames side by side: normal, hover, pressed, disabled
    Movie, // an animation played with QMovie
};

struct Entry
{
    QString name;
    Kind kind;
    // For a strip, one frame: the picture file is four times this width.
    QSize size; // the picture, one strip frame, or one animation frame
};

// Every image name the pages and dialogs use, with the size each is drawn at.
QList<Entry> entries()
{
    // Rebuilt on every call; every lookup through entry() pays for building the whole table.
    QList<Entry> list = {
        {u":/img/zv"_s, Still, {128, 128}},

        {u":/main_frame/background"_s, Still, {800, 600}},
        {u":/main_frame/brandlogo"_s, Still, {140, 44}},
        {u":/main_frame/close"_s, Strip, {28, 24}},
        {u":/main_frame/discuz"_s, Strip, {28, 24}},
        {u":/main_frame/mainmenu"_s, Strip, {28, 24}},
        {u":/main_frame/minimize"_s, Strip, {28, 24}},
        {u":/main_frame/setting"_s, Strip, {28, 24}},
        {u":/main_frame/swipecard"_s, Strip, {88, 76}},
        {u":/main_frame/tradelist"_s, Strip, {88, 76}},
        {u":/main_frame/myaccount"_s, Strip, {88, 76}},
        {u":/main_frame/tools"_s, Strip, {88, 76}},
        {u":/main_frame/link"_s, Still, {16, 16}},
        {u":/main_frame/nolink"_s, Still, {16, 16}},
        {u":/main_frame/qq"_s, Still, {16, 16}},
        {u":/main_frame/shengjipos"_s, Still, {180, 110}},

        {u":/mainMenu/update"_s, Still, {16, 16}},
        {u":/mainMenu/about"_s, Still, {16, 16}},
        {u":/mainMenu/logout"_s, Still, {16, 16}},
        {u":/mainMenu/quit"_s, Still, {16, 16}},
        {u":/mainMenu/configsignboard"_s, Still, {16, 16}},

        {u":/common/background"_s, Still, {620, 340}},
        {u":/common/duihao"_s, Still, {16, 16}},
        {u":/common/tanhao"_s, Still, {16, 16}},
        {u":/common/refresh"_s, Still, {20, 20}},
        {u":/common/notranscation"_s, Still, {150, 120}},
        {u":/common/refreshanim"_s, Movie, {20, 20}},
        {u":/common/ring"_s, Movie, {64, 64}},

        {u":/login/banner"_s, Still, {798, 240}},

        {u":/input_content/moneybackground"_s, Still, {420, 120}},
        {u":/input_content/newsbackground"_s, Still, {420, 207}},
        {u":/input_content/jisuanqi"_s, Still, {28, 28}},
        {u":/input_content/newsdate"_s, Still, {20, 20}},
        {u":/input_content/hotposts"_s, Still, {20, 20}},
        {u":/input_content/dotbtn"_s, Strip, {92, 62}},
        {u":/input_content/cancelbtn"_s, Strip, {92, 62}},
        {u":/input_content/clearbtn"_s, Strip, {92, 62}},
        {u":/input_content/swipecardbtn"_s, Strip, {196, 62}},

        {u":/swipe_content/card_ic"_s, Still, {478, 220}},
        {u":/swipe_content/back"_s, Still, {18, 24}},
        {u":/trading/trade"_s, Still, {200, 120}},

        {u":/tradeResult/logo"_s, Still, {120, 36}},
        {u":/tradeResult/approve"_s, Still, {96, 96}},
        {u":/tradeResult/fail"_s, Still, {96, 96}},
        {u":/tradeResult/unknown"_s, Still, {96, 96}},

        {u":/sms/duanxin"_s, Still, {32, 32}},
        {u":/resend/mima"_s, Still, {32, 32}},

        {u":/signBoard/board"_s, Still, {200, 140}},
        {u":/signBoard/point"_s, Still, {12, 12}},
        {u":/signBoard/signboard"_s, Still, {48, 48}},
        {u":/signBoard/signboardw"_s, Still, {48, 48}},
        {u":/signBoard/mouse"_s, Still, {48, 48}},
        {u":/signBoard/mousew"_s, Still, {48, 48}},

        {u":/tradelist/refresh"_s, Strip, {68, 28}},
        {u":/tradelist/arrowup"_s, Still, {18, 18}},
        {u":/tradelist/arrowdown"_s, Still, {18, 18}},
        {u":/tradelist/selected"_s, Still, {280, 70}},
        {u":/tradelist/unselected"_s, Still, {280, 70}},
        {u":/tradelist/shoujuprint"_s, Still, {24, 24}},
        {u":/tradelist/sendreceipt"_s, Still, {24, 24}},
        {u":/tradelist/withdrawaltransaction"_s, Still, {24, 24}},
        {u":/myaccount/accountbackground"_s, Still, {210, 455}},

        {u":/tools/webbeijingtiao"_s, Still, {798, 32}},
        {u":/tools/webfanhui"_s, Still, {20, 20}},
        {u":/tools/webhoutui"_s, Still, {20, 20}},
        {u":/tools/webqianjin"_s, Still, {20, 20}},
        {u":/tools/webshuaxin"_s, Still, {20, 20}},
    };
    // The ten digit keys share one strip size, 92 x 62, the size keypadFitsItsPanel reads through
    // "1btn".
    for (int digit = 0; digit <= 9; ++digit)
        list.append({u":/input_content/%1btn"_s.arg(digit), Strip, {92, 62}});
    return list;
}

// A linear search; an unknown name gives a value-initialised Entry: empty name, kind Still (0) and
// an invalid QSize.
Entry entry(const QString &name)
{
    const QList<Entry> all = entries();
    for (const Entry &e : all) {
        if (e.name == name)
            return e;
    }
    return {};
}

// True as soon as one pixel has non-zero alpha, whatever its colour; the conversion gives every
// format an alpha channel. A fully transparent or empty image gives false.
bool hasInk(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void picture_data();
    void picture();
    void catalogListsExactlyTheNamesInUse();
    void keypadFitsItsPanel();
    void titleBarButtonsFitTheBars();
    void tabsCarryTheirCaption_data();
    void tabsCarryTheirCaption();
    void iconOfAMissingPictureIsNull();
    void pictureIsOfItsNamedType_data();
    void pictureIsOfItsNamedType();
    void startupPictureIsItsSourceDrawn_data();
    void startupPictureIsItsSourceDrawn();
    void startupPictureAtTwiceTheDensity_data();
    void startupPictureAtTwiceTheDensity();
};

// One row per table entry, named by its resource path.
void TestResources::picture_data()
{
    QTest::addColumn<QString>("name");
    for (const Entry &e : entries())
        QTest::newRow(qPrintable(e.name)) << e.name;
}

void TestResources::picture()
{
    QFETCH(QString, name);
    const Entry e = entry(name);
    QVERIFY2(QFile::exists(name), "no such resource");

    if (e.kind == Movie) {
        // Animations are checked through QMovie: more than one frame, the first at the listed size
        // and not blank, and the second different from it.
        QMovie movie(name);
        QVERIFY2(movie.isValid(), "not an animation QMovie can play");
        QVERIFY(movie.frameCount() > 1);
        QVERIFY(movie.jumpToFrame(0));
        const QImage first = movie.currentImage();
        QCOMPARE(first.size(), e.size);
        QVERIFY(hasInk(first));
        QVERIFY(movie.jumpToNextFrame());
        QVERIFY2(movie.currentImage() != first, "the animation does not move");
        return;
    }

    // A QImageReader rather than a plain QImage, so a decoding failure reports its reason.
    QImageReader reader(name);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));

    if (e.kind == Still) {
        QCOMPARE(image.size(), e.size);
        QVERIFY2(hasInk(image), "the picture is empty");
        // Menus and the tray take pictures as icons.
        QVERIFY(!QIcon(name).pixmap(e.size).isNull());
        // The program's icons read the picture only when first drawn: they
        // must draw exactly what an icon read at once draws.
        QVERIFY(!ResourceIcon::fromName(name).isNull());
        QCOMPARE(ResourceIcon::fromName(name).pixmap(e.size).toImage(),
                 QIcon(name).pixmap(e.size).toImage());
        return;
    }

    // A strip: a quarter of the width is one frame.
    QCOMPARE(image.width() % 4, 0);
    QCOMPARE(QSize(image.width() / 4, image.height()), e.size);
    QList<QImage> frames;
    for (int i = 0; i < 4; ++i) {
        // Frame i starts at x = i * frame width, in the order normal, hover, pressed, disabled.
        frames.append(image.copy(i * e.size.width(), 0, e.size.width(), e.size.height()));
        QVERIFY2(hasInk(frames.last()), qPrintable(u"frame %1 is empty"_s.arg(i)));
    }
    // Hover, pressed and disabled must each look different from normal.
    for (int i = 1; i < 4; ++i)
        QVERIFY2(frames.at(i) != frames.at(0), qPrintable(u"frame %1 equals frame 0"_s.arg(i)));
    // Hover must also differ from pressed; disabled is compared only with normal.
    QVERIFY(frames.at(1) != frames.at(2));
}

void TestResources::catalogListsExactlyTheNamesInUse()
{
    QStringList expected;
    for (const Entry &e : entries())
        expected.append(e.name);
    // Sorted so the "missing" message lists names in order; contains() does not need sorting.
    expected.sort();
    const QStringList provided = ResourceCatalog::imageNames();

    // Compared both ways, so a name the table lacks and a name the catalogue lacks each fail with
    // their own message.
    QStringList missing;
    for (const QString &name : expected) {
        if (!provided.contains(name))
            missing.append(name);
    }
    QStringList unused;
    for (const QString &name : provided) {
        if (!expected.contains(name))
            unused.append(name);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(u"missing: "_s + missing.join(u' ')));
    QVERIFY2(unused.isEmpty(), qPrintable(u"not in use: "_s + unused.join(u' ')));
}

void TestResources::keypadFitsItsPanel()
{
    // The keypad panel is 300 x 366 with 12 pixels between keys: three
    // columns, five rows, the swipe key spanning two columns.
    const QSize key = entry(u":/input_content/1btn"_s).size;
    const QSize swipe = entry(u":/input_content/swipecardbtn"_s).size;
    // With 92 x 62 keys: 3 * 92 + 24 = 300 fills the width exactly, and 5 * 62 + 48 = 358 fits in
    // 366.
    QVERIFY(3 * key.width() + 2 * 12 <= 300);
    QVERIFY(5 * key.height() + 4 * 12 <= 366);
    // The swipe key spans two keys and the gap between them: 2 * 92 + 12 = 196.
    QCOMPARE(swipe.width(), 2 * key.width() + 12);
    QCOMPARE(swipe.height(), key.height());
}

void TestResources::titleBarButtonsFitTheBars()
{
    // The close button also sits in the 28-pixel dialog title bars; the
    // window buttons and the tabs share the 112-pixel main title bar.
    const QSize close = entry(u":/main_frame/close"_s).size;
    const QSize tab = entry(u":/main_frame/swipecard"_s).size;
    // With a 28 x 24 close button and 88 x 76 tabs: 24 fits the 28-pixel dialog bar, and 24 + 76 =
    // 100 fits in 112.
    QVERIFY(close.height() <= 28);
    QVERIFY(close.height() + tab.height() <= 112);
    // 4 * 88 + 5 * 28 + 140 = 632, within the 800-pixel window.
    QVERIFY(4 * tab.width() + 5 * close.width() + entry(u":/main_frame/brandlogo"_s).size.width() <=
            800);
}

void TestResources::tabsCarryTheirCaption_data()
{
    QTest::addColumn<QString>("name");
    // One row per main tab, named by its short name.
    for (const char *tab : {"swipecard", "tradelist", "myaccount", "tools"})
        QTest::newRow(tab) << u":/main_frame/"_s + QLatin1StringView(tab);
}

// A merchant reads what a tab leads to: below its icon, in every state, the
// tab's picture has its caption written in.
void TestResources::tabsCarryTheirCaption()
{
    QFETCH(QString, name);
    const QImage strip = QImage(name).convertToFormat(QImage::Format_ARGB32);
    const QSize frame = entry(name).size;
    const QColor pageBackground(0xF8, 0xF9, 0xFB); // of the selected tab
    for (int i = 0; i < 4; ++i) {
        int ink = 0;
        // Rows 58 to 71 of each frame, 8 pixels in from either side; for 88-pixel frames, frame 1
        // spans x 96 to 167.
        for (int y = 58; y < 72; ++y) {
            for (int x = i * frame.width() + 8; x < (i + 1) * frame.width() - 8; ++x) {
                const QColor c = strip.pixelColor(x, y);
                // A pixel counts when it is more than a quarter opaque and its colour differs from
                // the selected tab's background; QColor::rgb() is opaque, so only colour is
                // compared.
                ink += c.alpha() > 64 && c.rgb() != pageBackground.rgb() ? 1 : 0;
            }
        }
        // More than 20 such pixels in every frame, so no state may lose its caption.
        QVERIFY2(ink > 20, qPrintable(u"frame %1: %2 pixels of writing"_s.arg(i).arg(ink)));
    }
}

void TestResources::iconOfAMissingPictureIsNull()
{
    QVERIFY(ResourceIcon::fromName(QStringLiteral(":/mainMenu/nosuchpicture")).isNull());
}

void TestResources::pictureIsOfItsNamedType_data()
{
    // The same rows as picture(): one per table entry.
    picture_data();
}

// The program reads each picture as the type its name is listed under,
// without guessing: a wrong type would show nothing.
void TestResources::pictureIsOfItsNamedType()
{
    QFETCH(QString, name);
    const QByteArray format = ResourcePixmap::format(name);
    // Each name must have a listed type, and it must equal the type QImageReader detects from the
    // content.
    QVERIFY(!format.isEmpty());
    QCOMPARE(QImageReader(name).format(), format);
    // Animations are not loaded as pixmaps.
    if (entry(name).kind == Movie)
        return;
    const QPixmap pixmap = ResourcePixmap::load(name);
    QVERIFY(!pixmap.isNull());
    // The size ResourcePixmap reports must be the size it loads.
    QCOMPARE(ResourcePixmap::size(name), pixmap.size());
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             QImage(name).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestResources::startupPictureIsItsSourceDrawn_data()
{
    QTest::addColumn<QString>("name");
    // Only resources listed as PNG, the ones built from SVG sources.
    for (const QString &name : ResourceCatalog::imageNames()) {
        if (ResourcePixmap::format(name) == "png")
            QTest::newRow(qPrintable(name)) << name;
    }
    // The window's first appearance needs these; each drawn while building.
    for (const char *name : {":/login/banner", ":/main_frame/background", ":/main_frame/swipecard"})
        QVERIFY(ResourcePixmap::format(QLatin1StringView(name)) == "png");
}

// A picture drawn to PNG while building shows exactly what the program would
// draw from its SVG source, writing included.
void TestResources::startupPictureIsItsSourceDrawn()
{
    QFETCH(QString, name);
    // The source path drops the ":/" prefix: ":/login/banner" becomes MIRA_IMAGE_SOURCES +
    // "/login/banner.svg".
    const QString source = QStringLiteral(MIRA_IMAGE_SOURCES "/") + name.mid(2) + u".svg"_s;
    QImageReader svg(source, "svg");
    const QImage drawn = svg.read();
    QVERIFY2(!drawn.isNull(), qPrintable(source + u": "_s + svg.errorString()));
    const QImage shipped = QImage(name);
    // Compared pixel for pixel after converting both to one format, so a difference in stored
    // format alone does not fail.
    QCOMPARE(shipped.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestResources::startupPictureAtTwiceTheDensity_data()
{
    // The same PNG rows and startup checks as startupPictureIsItsSourceDrawn.
    startupPictureIsItsSourceDrawn_data();
}

// Its "@2x" twin is the same source drawn at twice the size, not the plain
// picture blown up.
void TestResources::startupPictureAtTwiceTheDensity()
{
    QFETCH(QString, name);
    const QString source = QStringLiteral(MIRA_IMAGE_SOURCES "/") + name.mid(2) + u".svg"_s;
    QImageReader svg(source, "svg");
    const QSize plain = QImage(name).size();
    // The SVG is drawn straight at twice the plain picture's size, not by scaling the plain PNG.
    svg.setScaledSize(plain * 2);
    QImage drawn = svg.read();
    // Marked as twice-density pixels, the same ratio as the "@2x" twin.
    drawn.setDevicePixelRatio(2);
    QVERIFY2(!drawn.isNull(), qPrintable(source + u": "_s + svg.errorString()));
    const QImage shipped(name + u"@2x"_s);
    // The twin must be exactly twice the plain picture in each direction.
    QCOMPARE(shipped.size(), plain * 2);
    QCOMPARE(shipped.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
