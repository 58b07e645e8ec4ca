/*
 * Checks HttpBodyDecoder on its three framings: chunked, a fixed length, and until the connection
 * closes. Each wire sample goes through decodeInParts, which cuts it into parts at given offsets,
 * feeds the parts in order, and joins the pieces the decoder hands back. Chunked samples are fed
 * at every single cut and also byte by byte, and each must give the same body. Broken samples must
 * be refused either way, and once a decoder has refused, it refuses anything fed to it later.
 * isComplete tells whether the end of the body has been seen.
 */
#include "HttpBodyDecoder.h"

#include <QTest>

namespace {

// Decodes data given in the parts cut at the offsets; false when refused.
bool decodeInParts(HttpBodyDecoder &decoder, const QByteArray &data, QList<qsizetype> cuts,
                   QByteArray *body)
{
    // The ends are added so that each pair of neighbouring offsets bounds one part. With cuts {3}
    // on 10 bytes, the parts are [0,3) and [3,10); an empty list feeds the whole data as one part.
    cuts.prepend(0);
    cuts.append(data.size());
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        // Equal neighbouring offsets give an empty part, as a cut at 0 or at the size does, so the
        // decoder is also fed empty input.
        const QByteArrayView part = QByteArrayView(data).sliced(cuts[i], cuts[i + 1] - cuts[i]);
        QList<QByteArrayView> pieces;
        if (!decoder.decode(part, &pieces))
            return false;
        for (QByteArrayView piece : pieces) {
            // A view into the bytes given, never a copy.
            if (piece.data() < part.data() || piece.data() + piece.size() > part.end())
                return false;
            body->append(piece);
        }
    }
    return true;
}

} // namespace

// Chunked framing taken apart wherever the network splits it, and refused
// where it is broken; bodies framed by a length or by the connection's end.
class TestHttpBodyDecoder : public QObject
{
    Q_OBJECT

private slots:
    void takesChunksSplitAnywhere_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("two chunks")
            << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n") << QByteArray("hello world");
        QTest::newRow("upper-case size with an extension")
            << QByteArray("A;name=\"v;x\"\r\n0123456789\r\n0;last\r\n\r\n")
            << QByteArray("0123456789");
        QTest::newRow("blanks after the size")
            << QByteArray("3 \t\r\nabc\r\n0\r\n\r\n") << QByteArray("abc");
        QTest::newRow("leading zeros")
            << QByteArray("0003\r\nabc\r\n000\r\n\r\n") << QByteArray("abc");
        QTest::newRow("trailer fields")
            << QByteArray("3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n") << QByteArray("abc");
        // The data holds CRLF and "0\n" itself, so the chunk must be read by its size and not by
        // searching for line ends.
        QTest::newRow("CRLF inside the data")
            << QByteArray("4\r\n\r\n\r\n\r\n2\r\n0\n\r\n0\r\n\r\n") << QByteArray("\r\n\r\n0\n");
        QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray();
        // Bytes after the final blank line are not returned and do not stop the body from being
        // complete.
        QTest::newRow("bytes after the end are left alone")
            << QByteArray("3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n") << QByteArray("abc");
    }

    void takesChunksSplitAnywhere()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, body);
        // The cut runs from 0 to the size inclusive, so every way of splitting into two parts is
        // tried, including an empty first or last part.
        for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
            HttpBodyDecoder decoder = HttpBodyDecoder::chunked();
            QByteArray got;
            QVERIFY(decodeInParts(decoder, wire, {cut}, &got));
            QCOMPARE(got, body);
            QVERIFY(decoder.isComplete());
        }
        // Offsets 1 to size-1 give parts of one byte each.
        QList<qsizetype> everyByte;
        for (qsizetype at = 1; at < wire.size(); ++at)
            everyByte << at;
        HttpBodyDecoder decoder = HttpBodyDecoder::chunked();
        QByteArray got;
        QVERIFY(decodeInParts(decoder, wire, everyByte, &got));
        QCOMPARE(got, body);
        QVERIFY(decoder.isComplete());
        // Short of its last byte, the body is not whole.
        HttpBodyDecoder shorter = HttpBodyDecoder::chunked();
        got.clear();
        // Everything up to the last LF of the final CRLF CRLF is fed. For "0\r\n\r\n" the index is
        // 1, so the first 4 bytes "0\r\n\r" go in: not refused, but not complete.
        QVERIFY(decodeInParts(shorter, wire.first(wire.lastIndexOf("\r\n\r\n") + 3), {}, &got));
        QVERIFY(!shorter.isComplete());
    }

    void refusesBrokenChunks_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("no size") << QByteArray("\r\nabc\r\n0\r\n\r\n");
        QTest::newRow("not hex") << QByteArray("g\r\nabc\r\n0\r\n\r\n");
        QTest::newRow("sign before the size") << QByteArray("+3\r\nabc\r\n0\r\n\r\n");
        QTest::newRow("text after the size") << QByteArray("3 x\r\nabc\r\n0\r\n\r\n");
        QTest::newRow("bare LF after the size") << QByteArray("3\nabc\r\n0\r\n\r\n");
        QTest::newRow("CR without LF after the size") << QByteArray("3\rxabc\r\n0\r\n\r\n");
        QTest::newRow("data longer than its size") << QByteArray("3\r\nabcd\r\n0\r\n\r\n");
        QTest::newRow("bare LF after the data") << QByteArray("3\r\nabc\n0\r\n\r\n");
        QTest::newRow("size that overflows") << QByteArray("1000000000000000\r\n");
        // The extension alone fills MaxLineSize, so the size line is longer than the limit and is
        // refused even though its size is valid.
        QTest::newRow("size line over the limit")
            << "3;" + QByteArray(HttpBodyDecoder::MaxLineSize, 'x') + "\r\nabc\r\n0\r\n\r\n";
        QTest::newRow("bare LF in the trailer") << QByteArray("0\r\nX: 1\n\r\n");
        QTest::newRow("bare LF ending the body") << QByteArray("0\r\n\n");
        QTest::newRow("trailer line over the limit")
            << "0\r\nX: " + QByteArray(HttpBodyDecoder::MaxLineSize, 'x') + "\r\n\r\n";
    }

    void refusesBrokenChunks()
    {
        QFETCH(QByteArray, wire);
        // Each broken sample is tried as one part and then one byte at a time.
        for (const bool byteByByte : {false, true}) {
            QList<qsizetype> cuts;
            for (qsizetype at = 1; byteByByte && at < wire.size(); ++at)
                cuts << at;
            HttpBodyDecoder decoder = HttpBodyDecoder::chunked();
            QByteArray got;
            QVERIFY(!decodeInParts(decoder, wire, cuts, &got));
            QVERIFY(!decoder.isComplete());
            // Once refused, nothing more is taken.
            QList<QByteArrayView> pieces;
            // A well-formed body fed after the refusal is refused too, and no pieces come out.
            QVERIFY(!decoder.decode("3\r\nabc\r\n0\r\n\r\n", &pieces));
            QVERIFY(pieces.isEmpty());
        }
    }

    void takesLengthAndCloseFramedBodies_data()
    {
        QTest::addColumn<qint64>("length"); // -1: the body ends with the connection
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("complete");
        QTest::newRow("length, exact")
            << qint64(5) << QByteArray("hello") << QByteArray("hello") << true;
        QTest::newRow("length, bytes after it left alone")
            << qint64(5) << QByteArray("hello world") << QByteArray("hello") << true;
        QTest::newRow("length, short")
            << qint64(5) << QByteArray("hel") << QByteArray("hel") << false;
        // A length of zero is complete at once, and the byte after it is not taken.
        QTest::newRow("length zero") << qint64(0) << QByteArray("x") << QByteArray() << true;
        // untilClose passes every byte through, chunk syntax included, and is never complete,
        // because only the connection closing ends it.
        QTest::newRow("until close")
            << qint64(-1) << QByteArray("0\r\n\r\n") << QByteArray("0\r\n\r\n") << false;
    }

    void takesLengthAndCloseFramedBodies()
    {
        QFETCH(qint64, length);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, body);
        QFETCH(bool, complete);
        for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
            // A length of zero or more picks withLength; -1 picks untilClose.
            HttpBodyDecoder decoder =
                length >= 0 ? HttpBodyDecoder::withLength(length) : HttpBodyDecoder::untilClose();
            QByteArray got;
            QVERIFY(decodeInParts(decoder, wire, {cut}, &got));
            QCOMPARE(got, body);
            QCOMPARE(decoder.isComplete(), complete);
        }
    }
};

QTEST_APPLESS_MAIN(TestHttpBodyDecoder)
#include "tst_httpbodydecoder.moc"
