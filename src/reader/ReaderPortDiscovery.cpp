/*
 * Chooses the reader's port name: the configured one when it exists, otherwise the result of the
 * device scan. portName is written only when true is returned.
 */
#include "ReaderPortDiscovery.h"

#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "ReaderLog.h"
#include "ReaderPortScan.h"

#include <QFileInfo>

bool findReaderPort(QString *portName)
{
    const QString configured = DeploymentConfig::instance().text(ConfigKey::ReaderSerialPort);
    if (!configured.isEmpty()) {
#ifdef Q_OS_WIN
        const bool present = true; // COM names are not files; opening the port tells
#else
        const bool present = QFileInfo::exists(configured);
#endif
        if (present) {
            *portName = configured;
            return true;
        }
        qCDebug(lcReader) << "configured reader port absent" << configured;
    }
    // The scan also runs when a configured name is absent.
    const std::optional<QString> found = ReaderPortScan::findPresentReaderPort();
    if (!found)
        return false;
    *portName = *found;
    return true;
}
