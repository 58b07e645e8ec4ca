#pragma once

#include <QString>
#include <QStringList>

class WebViewBackendFactory;

// Finds and loads the web engine plugin, once per run; it stays loaded.
class WebEngineLoader
{
public:
    // The files tried, in order: the deployment setting paths/web_plugin when
    // set, else the plugin beside the program, then in the installed plugin
    // folder.
    static QStringList candidates();
    // The plugin's factory, or null with error naming what went wrong.
    static WebViewBackendFactory *factory(QString *error);
};
