/*
 * Loads the simulator's deployment configuration and moves the data and temporary folders under
 * homeDir. Only then are the fixed session values computed, and a failed load stops before any of
 * this.
 */
#include "ProgramSetup.h"

#include "DeploymentConfig.h"
#include "SimServerProcess.h"
#include "ZVManager.h"

#include <QDir>

bool setUpProgramFor(const SimServerProcess &sim, const QString &homeDir, QString *error)
{
    DeploymentConfig &config = DeploymentConfig::instance();
    if (!config.load(sim.configFile(), error))
        return false;
    config.set(ConfigKey::DataDir, QDir(homeDir).filePath(QStringLiteral("data")));
    config.set(ConfigKey::TempDir, QDir(homeDir).filePath(QStringLiteral("temp")));
    ZVManager::initFixedValues();
    return true;
}
