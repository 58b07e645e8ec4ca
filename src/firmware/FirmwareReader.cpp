/*
 * Keeps the process-wide firmware reader. An installed one wins; otherwise a PC/SC reader is built
 * on first use and lasts until exit.
 */
#include "FirmwareReader.h"

#include "PcscFirmwareReader.h"

namespace {
FirmwareReader *s_installed = nullptr;
} // namespace

FirmwareReader::FirmwareReader(QObject *parent)
    : QObject(parent)
{}

FirmwareReader *FirmwareReader::instance()
{
    if (s_installed)
        return s_installed;
    static PcscFirmwareReader pcsc;
    return &pcsc;
}

void FirmwareReader::install(FirmwareReader *reader)
{
    s_installed = reader;
}
