#include "QuitSignals.h"

// Windows ends a session with window messages, which Qt handles itself: there
// is no signal to watch here.
struct QuitSignals::Private
{};

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{}

QuitSignals::~QuitSignals() = default;
