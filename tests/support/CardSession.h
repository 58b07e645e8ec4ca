#pragma once

#include <QString>

class MiraPort;
class SimServerProcess;
class miradevice;

// Brings the session to where the e-receipt page leaves a card trade, with
// card data that the simulators made: the merchant logged in on the
// payment-server simulator with the simulated reader bound to the account,
// and a card read on that reader (encrypted track, PIN block, MAC and, for a
// chip card, its chip data), ready for the trading page to send.
namespace CardSession {

// Shares the reader simulator's identity file (readerStateDir/reader.ini) with
// the server simulator, then logs the demo merchant in and activates the
// reader: terminalId, psamId, userId, opUid and tck are set.
bool logIn(const SimServerProcess &server, const QString &readerStateDir, QString *error);
// The same for a simulator known only by its state folder (another process's).
bool logIn(const QString &serverStateDir, const QString &readerStateDir, QString *error);

// Reads the card on the serial reader through the swipe worker.
bool readSerial(MiraPort *port, QString *error);

// Reads the card on the PC/SC reader; a chip card stays in the kernel's
// session for the issuer's answer.
bool readPcsc(miradevice *device, QString *error);

} // namespace CardSession
