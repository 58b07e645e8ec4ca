// Another copy of the program on the same PC/SC reader, for the reader tests:
// it asks for the reader's ids as a copy started for an order does at once,
// and asks again at once while the reader is busy, for up to 20 s.
//   pcsc_probe DATA_DIR   prints "asking" and then "ids ok" or "ids failed";
//                         exits 0 or 1
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "miradevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    DeploymentConfig::instance().set(ConfigKey::DataDir, QString::fromLocal8Bit(argv[1]));
    miradevice *device = miradevice::instance();
    const QDeadlineTimer deadline(20000);
    QObject::connect(
        device, &miradevice::IDReady, &app,
        [device, &deadline](const QByteArray &, const QByteArray &, bool ok, const QByteArray &) {
            if (!ok && !deadline.hasExpired()) {
                device->Command0200();
                return;
            }
            std::printf("ids %s\n", ok ? "ok" : "failed");
            std::fflush(stdout);
            QCoreApplication::exit(ok ? 0 : 1);
        });
    std::printf("asking\n");
    std::fflush(stdout);
    device->Command0200();
    return app.exec();
}
