/*
 * Declares the fake firmware worker: a thread that holds its reader and reports through loaded
 * when that reader's settings allow it.
 */
#pragma once

#include <QThread>

class FakeFirmwareReader;

// The firmware worker of FakeFirmwareReader.
class FakeUpdateThread : public QThread
{
    Q_OBJECT

public:
    explicit FakeUpdateThread(FakeFirmwareReader *reader)
        : m_reader(reader)
    {}

signals:
    void loaded(bool result);

protected:
    void run() override;

private:
    FakeFirmwareReader *m_reader;
};
