#include "WebEngineBackendFactory.h"

#include "WebEngineBackend.h"

#include <QCoreApplication>

WebViewBackend *WebEngineBackendFactory::create(const WebViewBackend::Setup &setup, QWidget *parent)
{
    // Without shared contexts the engine fails at its first page.
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
        qWarning("mira2webengine: Qt::AA_ShareOpenGLContexts must be set before the application "
                 "is created");
        return nullptr;
    }
    return new WebEngineBackend(setup, parent);
}
