#pragma once

#include "FirmwareReader.h"

// The PC/SC reader's firmware services: its build text (command 0A 01) and
// firmware loads through an UpdateVersionThread. Without a reader it answers
// as the device does: a failed read, a failed load.
class PcscFirmwareReader : public FirmwareReader
{
    Q_OBJECT

public:
    explicit PcscFirmwareReader(QObject *parent = nullptr);

    void Command0A01() override;
    QThread *createUpdateVersionThread(const QByteArray &envelope, QObject *receiver,
                                       ResultHandler onResult) override;
};
