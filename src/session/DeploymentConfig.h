#pragma once

#include "ConfigKey.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Build and deployment settings: compiled-in defaults, overridden by a read-only
// INI file (mira2.conf). Per-user settings never live here.
class DeploymentConfig
{
public:
    // The process-wide settings; defaults until load() or loadFromArguments() succeeds.
    static DeploymentConfig &instance();

    DeploymentConfig();

    // Reads a deployment file over the defaults. On failure nothing changes and
    // error names the file and the line.
    bool load(const QString &filePath, QString *error);

    // Removes "--config FILE" from args (so argument counting elsewhere is not
    // affected) and loads that file, or the file named by MIRA2_CONFIG when the
    // option is absent, or else installedFile when it exists (the installation's
    // own deployment file; empty: InstallLayout::deploymentFile()). No file at
    // all is fine: the defaults hold.
    bool loadFromArguments(QStringList &args, QString *error, const QString &installedFile = {});

    QString text(QLatin1StringView key) const;
    // A hex setting as bytes; empty when the value is not hexadecimal.
    QByteArray hexBytes(QLatin1StringView key) const;
    // A comma-separated setting, entries trimmed, empties dropped.
    QStringList list(QLatin1StringView key) const;
    // A path setting: relative values are taken from the deployment file's folder.
    QString path(QLatin1StringView key) const;
    // A comma-separated list of paths, each taken as path() takes one.
    QStringList paths(QLatin1StringView key) const;

    // The file the current values came from, or empty for defaults.
    QString sourceFile() const { return m_sourceFile; }

    // For tests and simulators: set one known key directly.
    void set(QLatin1StringView key, const QString &value);

    static bool isKnownKey(const QString &key);
    // Every setting's name.
    static QStringList keys();

private:
    QHash<QString, QString> m_values;
    QString m_sourceFile;
};
