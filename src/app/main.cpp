#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "OrderMessage.h"
#include "SingleApplication.h"
#include "StartupProbe.h"
#include "ZVManager.h"

#include <QMessageBox>

int main(int argc, char *argv[])
{
    // The web page's engine, loaded later from a plugin, shares OpenGL
    // contexts; that can only be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    SingleApplication app(argc, argv, QStringLiteral("MIRA2"));

    QStringList args = QCoreApplication::arguments();
    QString error;
    if (!DeploymentConfig::instance().loadFromArguments(args, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("MIRA2"), error);
        return 2;
    }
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
    if (qEnvironmentVariableIsSet("MIRA2_EXIT_WHEN_SHOWN"))
        StartupProbe::reportWhenShown(&window);
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
