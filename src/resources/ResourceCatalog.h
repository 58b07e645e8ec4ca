#pragma once

#include <QStringList>

// The image names this library provides (":/main_frame/close", ...), for
// screens and tests that check that every picture resolves.
class ResourceCatalog
{
public:
    // Every image name, sorted.
    static QStringList imageNames();
};
