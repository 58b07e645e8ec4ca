#pragma once

#include <QString>

// Finds the serial MIRA reader's port: the deployment setting reader/serial_port
// when it names a port (simulators, tests, unusual set-ups), otherwise the
// present USB device with the reader's identity. False when there is none, so
// that the caller can fall back to the PC/SC reader.
bool findReaderPort(QString *portName);
