/*
 * Declares the plugin's root class, whose metadata and interface let QPluginLoader find it and
 * cast it to WebViewBackendFactory.
 */
#pragma once

#include "WebViewBackend.h"

#include <QObject>

// The web engine plugin's root object.
class WebEngineBackendFactory : public QObject, public WebViewBackendFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebViewBackendFactory_iid)
    Q_INTERFACES(WebViewBackendFactory)

public:
    WebViewBackend *create(const WebViewBackend::Setup &setup, QWidget *parent) override;
};
