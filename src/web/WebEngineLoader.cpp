/*
 * Finds the web engine plugin and hands out its factory. factory tries the files from candidates
 * in order, keeps the loader of the first file whose root object is a WebViewBackendFactory, and
 * returns that object on every later call. Files that are missing or fail add their reasons to
 * error.
 */
#include "WebEngineLoader.h"

#include "DeploymentConfig.h"
#include "WebLog.h"
#include "WebViewBackend.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>

namespace {
const QString kPluginFile = QStringLiteral(MIRA2_WEB_PLUGIN_FILE);
} // namespace

QStringList WebEngineLoader::candidates()
{
    const QString configured = DeploymentConfig::instance().path(ConfigKey::WebPlugin);
    if (!configured.isEmpty())
        return {configured};
    return {QCoreApplication::applicationDirPath() + u'/' + kPluginFile,
            QStringLiteral(MIRA2_WEB_PLUGIN_DIR) + u'/' + kPluginFile};
}

WebViewBackendFactory *WebEngineLoader::factory(QString *error)
{
    // Set only on success, so after a failed search the next call searches the files again.
    static QPluginLoader *loaded = nullptr;
    if (loaded)
        return qobject_cast<WebViewBackendFactory *>(loaded->instance());
    QStringList problems;
    for (const QString &file : candidates()) {
        if (!QFileInfo::exists(file)) {
            problems << file + QStringLiteral(": not found");
            continue;
        }
        auto *loader = new QPluginLoader(file);
        auto *factory = qobject_cast<WebViewBackendFactory *>(loader->instance());
        if (factory) {
            qCDebug(lcWeb) << "web engine plugin" << file;
            loaded = loader;
            return factory;
        }
        problems << file + QStringLiteral(": ") + loader->errorString();
        // A file that loaded but did not yield the wanted root object is unloaded, and its loader
        // freed, before the next file is tried.
        loader->unload();
        delete loader;
    }
    *error = problems.join(QStringLiteral("; "));
    qCWarning(lcWeb) << "no web engine plugin:" << *error;
    return nullptr;
}
