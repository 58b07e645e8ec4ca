// A credit-card repayment started by the payment server's service page, run
// through the main window against the simulators: the web page hands the
// trade to the swipe page, the serial reader simulator reads the card, and the
// trading page books it; the merchant sees the approved trade with details.

#include "CardSession.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "ProgramSetup.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "WebViewPage.h"
#include "ZVManager.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

class TestWebRepayment : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    SimReaderProcess m_reader;
    QTemporaryDir m_home;
    std::unique_ptr<MainWidget> m_window;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::WebPlugin, QStringLiteral(MIRA2_WEB_PLUGIN));
        // The window makes the run's session key; the login comes after it.
        m_window = std::make_unique<MainWidget>();
        QVERIFY(m_reader.start());
        MiraPort::instance()->InitPort(m_reader.portName());
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));
        ZVManager::serialReader = true;
        ZVManager::miraConnected = true;
        ZVManager::loggedIn = true;
    }

    void cleanupTestCase()
    {
        m_window.reset();
        MiraPort::instance()->ClosePort();
    }

    void repaymentToApproved()
    {
        MainWidget &window = *m_window;
        ZVManager::webReloadWanted = false;
        ZVManager::webPageUrl = u"https://"_s +
                                DeploymentConfig::instance().text(ConfigKey::ApiHost) +
                                u"/web/tocredit?amount=10000&card=6225880112345678"_s;
        window.navigatePageManageCenter(MainWidget::WebPage);
        QTRY_COMPARE_WITH_TIMEOUT(window.currentPageIndex(), int(MainWidget::SwipePage), 60000);
        QCOMPARE(ZVManager::tradeType, 4);
        QTRY_COMPARE_WITH_TIMEOUT(window.currentPageIndex(), int(MainWidget::ApprovedInfoPage),
                                  60000);

        const QJsonArray trades = m_server.trades();
        QCOMPARE(trades.size(), 1);
        const QJsonObject trade = trades.at(0).toObject();
        QCOMPARE(trade.value(u"txamt"_s).toString(), u"10000"_s);
        QCOMPARE(trade.value(u"respcd"_s).toString(), u"0000"_s);
        QCOMPARE(trade.value(u"contact"_s).toString(), u"13800138000"_s);
    }
};

// The web engine shares OpenGL contexts, which must be asked for before the
// application exists, as the program's main() does.
int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebRepayment test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrepayment.moc"
