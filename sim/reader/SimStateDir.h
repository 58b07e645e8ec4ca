#pragma once

#include <QString>

// A simulator's state folder holds what only the merchant and the bank may
// see: the reader's keys, the simulated card's track data and PIN, the
// requests the payment server received. It is made its owner's alone, also
// when it existed already, and so is every file the process writes from then
// on (the process's file-creation mask). False with error when the folder
// cannot be made so.
bool preparePrivateStateDir(const QString &dir, QString *error);
