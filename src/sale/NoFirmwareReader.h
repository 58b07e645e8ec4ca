#pragma once

#include "FirmwareReader.h"

// The reader of a program built without PC/SC support: it is never attached,
// so it answers exactly as an unplugged PC/SC reader does.
class NoFirmwareReader : public FirmwareReader
{
    Q_OBJECT

public:
    using FirmwareReader::FirmwareReader;

    // Answers VersionReady("", false) at once.
    void Command0A01() override;
    // A worker that sends nothing and reports failure.
    QThread *createUpdateVersionThread(const QByteArray &envelope, QObject *receiver,
                                       ResultHandler onResult) override;
};
