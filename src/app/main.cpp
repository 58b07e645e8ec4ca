#include "DeploymentConfig.h"
#include "LayoutWatch.h"
#include "MainWidget.h"
#include "OrderMessage.h"
#include "QuitSignals.h"
#include "SingleApplication.h"
#include "StartupProbe.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QMessageBox>

#include <cstdio>

namespace {
// A deployment file that cannot be used stops the program: the reason goes to
// standard error always, and into a box only where someone can answer it. On a
// platform without a screen the box would wait for ever.
int configurationError(const QString &error)
{
    std::fprintf(stderr, "MIRA2: %s\n", qUtf8Printable(error));
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("MIRA2"), error);
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    // The web page's engine, loaded later from a plugin, shares OpenGL
    // contexts; that can only be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    SingleApplication app(argc, argv, QStringLiteral("MIRA2"));
    // From here on SIGTERM and SIGINT wait for the event loop, which leaves
    // through the window's close below; the single-instance state goes with it.
    QuitSignals quitSignals;

    QStringList args = QCoreApplication::arguments();
    QString error;
    if (!DeploymentConfig::instance().loadFromArguments(args, &error))
        return configurationError(error);
    ZVManager::initFixedValues();

    if (args.size() == 2) {
        // A program handing over an order always gets a full window.
        app.takeOverIfStale();
        if (args.at(1).startsWith(OrderMessage::Prefix)) {
            const OrderMessage order = OrderMessage::parse(args.at(1));
            if (order.isValid())
                order.store();
            else
                OrderMessage::showDecodeError(nullptr);
        }
    } else if (app.isRunning()) {
        if (app.sendMessage(QStringLiteral("other instance")) || !app.takeOverIfStale())
            return 0;
    }

    QApplication::setApplicationName(QStringLiteral("卓维MIRA"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 10));

    MainWidget window;
    QObject::connect(&app, &SingleApplication::messageAvailable, &window,
                     &MainWidget::receiveMessage);
    // The way the quit entry of the menus goes: log out, delete the temporary
    // files, hide the tray icon; the window may be hidden in the tray, so the
    // event loop is ended here rather than by the last window closing.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, [&window] {
        window.close();
        QCoreApplication::quit();
    });
    if (LayoutWatch::wanted())
        new LayoutWatch(&window);
    if (qEnvironmentVariableIsSet("MIRA2_EXIT_WHEN_SHOWN"))
        StartupProbe::reportWhenShown(&window);
    window.show();
    window.raise();
    window.activateWindow();
    const int code = app.exec();
    // The reader's thread ends before the window and the program's objects
    // go: a card exchange under way stops, the reader is shown idle and its
    // connection closed on the thread that uses it.
    miradevice::instance()->shutdown();
    return code;
}
