#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "ZVManager.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
QString sourceRoot()
{
    return QDir(QStringLiteral(QT_TESTCASE_SOURCEDIR)).absoluteFilePath(u"../../../src"_s);
}

// Share of pixels in a rectangle that differ from its first pixel.
double variety(const QImage &image, const QRect &rect)
{
    const QRgb first = image.pixel(rect.topLeft());
    int differ = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            differ += image.pixel(x, y) != first ? 1 : 0;
    return double(differ) / (rect.width() * rect.height());
}
} // namespace

// Runs under a real X server (xvfb-run): the window as a person sees it.
class TestScreenshot : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_dir.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_dir.filePath(u"temp"_s));
        // Nothing listens here: the update check fails at once.
        DeploymentConfig::instance().set(ConfigKey::ApiHost, u"127.0.0.1:9"_s);
        ZVManager::initFixedValues();
    }

    void everyImageNameInTheProgramResolves()
    {
        static const QRegularExpression name(u"(?:\"|url\\()(:/[A-Za-z_]+/[A-Za-z0-9_]+)"_s);
        QStringList missing;
        int found = 0;
        QDirIterator it(sourceRoot(), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto &m : name.globalMatch(text)) {
                ++found;
                // The style sheet is a resource too, not a picture.
                const bool sheet = m.captured(1).startsWith(u":/qss/"_s);
                if (sheet ? !QFile::exists(m.captured(1)) : QImage(m.captured(1)).isNull())
                    missing << m.captured(1) + u" in "_s + QFileInfo(file).fileName();
            }
        }
        QVERIFY(found > 30);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));
    }

    void loginWindowAsShown()
    {
        MainWidget window;
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(400);
        const QImage shot = window.screen()
                                ->grabWindow(window.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        QVERIFY(
            shot.save(QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(u"login-window.png"_s)));
        QCOMPARE(shot.size(), QSize(800, 600));
        // Title bar: blue background with the brand and tab icons drawn on it.
        const QColor title = shot.pixelColor(300, 20);
        QVERIFY2(title.blue() > 150 && title.red() < 120, qPrintable(title.name()));
        QVERIFY(variety(shot, QRect(0, 30, 560, 80)) > 0.05);
        // Login banner and form.
        QVERIFY(variety(shot, QRect(1, 112, 798, 240)) > 0.2);
        QVERIFY(variety(shot, QRect(200, 360, 400, 200)) > 0.02);
        // Status bar text.
        QVERIFY(variety(shot, QRect(0, 570, 800, 28)) > 0.01);
    }
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
