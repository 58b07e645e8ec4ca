#pragma once

#include <QString>

class SimServerProcess;

// Points the program's deployment settings at a running payment-server
// simulator and keeps its settings file and temporary files in homeDir, then
// computes the session's fixed values. False with error when that fails.
bool setUpProgramFor(const SimServerProcess &sim, const QString &homeDir, QString *error);
