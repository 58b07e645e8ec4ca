#include "MiraFrameSplitter.h"

#include "MiraCodec.h"

QByteArray MiraFrameSplitter::next()
{
    for (;;) {
        const qsizetype start = m_rx.indexOf(char(MiraCodec::kStartByte));
        if (start < 0) {
            m_rx.clear();
            return {};
        }
        m_rx.remove(0, start);
        if (m_rx.size() < 3)
            return {};
        const int total = ((quint8(m_rx[1]) << 8) | quint8(m_rx[2])) + 4;
        // A frame holds at least its fixed part; a length that cannot is no
        // frame's, and neither is one over the largest frame.
        if (total < MiraCodec::kFixedPart || total > MiraCodec::kMaxFrame) {
            m_rx.remove(0, 1);
            continue;
        }
        if (m_rx.size() < total)
            return {};
        const QByteArray frame = m_rx.first(total);
        m_rx.remove(0, total);
        return frame;
    }
}
