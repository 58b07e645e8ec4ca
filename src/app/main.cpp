#include "DeploymentConfig.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    QString error;
    if (!DeploymentConfig::instance().loadFromArguments(args, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("MIRA2"), error);
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("MIRA2"));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
