#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts the reader's byte stream into reply frames. A reply may arrive in
// several reads: bytes are kept until its length field is satisfied. Bytes
// before a start byte, and a start whose length could never fit a frame (over
// the largest frame, or short of the fixed part), are dropped so that the next
// frame is still found.
class MiraFrameSplitter
{
public:
    void append(QByteArrayView bytes) { m_rx.append(bytes); }
    // The next whole frame, taken out of the stream; empty while none is whole.
    QByteArray next();
    // Forgets what is held (what is left of an earlier reply belongs to no one).
    void clear() { m_rx.clear(); }

private:
    QByteArray m_rx;
};
