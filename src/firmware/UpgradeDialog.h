#pragma once

#include "MiraStyleDialog.h"

class FirmwareReader;
class QLabel;
class QProgressBar;
class QThread;
class QTimer;

// Loads new firmware into the PC/SC reader while a progress bar runs. The bar
// climbs one step every 500 ms and waits at 99 until the reader answers; the
// dialog cannot be closed while the load runs, because an interrupted load can
// leave the reader unusable.
class UpgradeDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    static constexpr int ProgressIntervalMs = 500;
    static constexpr int ProgressWait = 99;

    // `reader` defaults to the process-wide reader.
    explicit UpgradeDialog(QWidget *parent = nullptr, FirmwareReader *reader = nullptr);
    ~UpgradeDialog() override;

    // Whether an upgrade dialog exists: only one firmware load runs at a time.
    static bool isOpen() { return s_instances > 0; }

    // Reads the firmware package and starts the worker. A missing or malformed
    // package is reported here as a failed upgrade without sending anything.
    void startUpgrade();

    bool isUpgrading() const { return m_upgrading; }
    int progress() const;
    QString headlineText() const;
    QString notesText() const;

signals:
    void upgradeResult(bool result);

public slots:
    // Does nothing while the firmware load runs.
    void closeDialog();
    void updateVersionTaskOver(bool result);
    void deleteUpdateVersionThread();
    void setProgressBarValue();

protected:
    void closeRequested() override { closeDialog(); }

private:
    void finish(bool result);
    void endWorker();

    FirmwareReader *m_reader;
    QLabel *m_headline;
    QLabel *m_notes;
    QProgressBar *m_progressBar;
    QTimer *m_progressTimer;
    QThread *m_updateThread = nullptr;
    QMetaObject::Connection m_threadFinished;
    int m_count = 0;
    bool m_upgrading = false;
    bool m_resultTaken = false;

    inline static int s_instances = 0;
};
