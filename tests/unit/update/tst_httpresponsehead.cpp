/*
 * Checks HttpResponseHead: its parse of a status line and header fields, and its parseContentRange
 * helper. parse returns Complete, Incomplete or Malformed. On Complete it sets used to the head's
 * byte count, so the body starts there; on Malformed the tests expect used left as it was. From
 * the parsed head come the status, the Content-Length (-1 when none is given), whether the body is
 * chunked, and field values looked up by name in any case. parseContentRange returns first, last
 * and total, or nothing when the value is refused.
 */
#include "HttpResponseHead.h"

#include <QTest>

using Result = HttpResponseHead::Result;
Q_DECLARE_METATYPE(HttpResponseHead::Result)

// The head of a download's answer: what it takes, and what it refuses.
class TestHttpResponseHead : public QObject
{
    Q_OBJECT

private slots:
    void readsHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("200 with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") << 200 << qint64(5)
            << false;
        // Content-Range does not give a length, so with no Content-Length the length stays -1.
        QTest::newRow("206 with an empty reason")
            << QByteArray("HTTP/1.1 206 \r\nContent-Range: bytes 5-9/10\r\n\r\n") << 206
            << qint64(-1) << false;
        QTest::newRow("HTTP/1.0 without a reason")
            << QByteArray("HTTP/1.0 404\r\n\r\n") << 404 << qint64(-1) << false;
        // A bare LF is accepted as a line end in the head, unlike in the chunked body.
        QTest::newRow("bare LF line ends")
            << QByteArray("HTTP/1.1 200 OK\nContent-Length: 0\n\n") << 200 << qint64(0) << false;
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << 200 << qint64(-1) << true;
        // The Transfer-Encoding value is matched ignoring case and the blanks around it.
        QTest::newRow("chunked in other case, blanks around")
            << QByteArray("HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked \r\n\r\n") << 200
            << qint64(-1) << true;
        // The chunks frame the body; a length beside them says nothing.
        QTest::newRow("chunked beside a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n")
            << 200 << qint64(-1) << true;
        // Repeats of one value, in separate fields or in a list, count as a single length;
        // differing values are refused below.
        QTest::newRow("the same length twice")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\ncontent-length: 7\r\n\r\n")
            << 200 << qint64(7) << false;
        QTest::newRow("the same length in a list")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\n\r\n") << 200 << qint64(7)
            << false;
        // 1099511627776 is 2^40, so the length needs all 64 bits.
        QTest::newRow("a length over 4 GiB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n") << 200
            << (qint64(1) << 40) << false;
    }

    void readsHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(qint64, length);
        QFETCH(bool, chunked);
        // Body bytes follow the head, so parse must stop at the blank line and report only the
        // head's size in used.
        const QByteArray body = "body bytes";
        HttpResponseHead parsed;
        qsizetype used = -1;
        const QByteArray answer = head + body;
        QCOMPARE(parsed.parse(answer, &used), Result::Complete);
        // The body starts right after the head.
        QCOMPARE(used, head.size());
        QCOMPARE(parsed.status(), status);
        QCOMPARE(parsed.contentLength(), length);
        QCOMPARE(parsed.isChunked(), chunked);
        // Short of its last byte, the head is not complete yet.
        for (qsizetype cut = 0; cut < head.size(); ++cut)
            QCOMPARE(parsed.parse(head.first(cut), &used), Result::Incomplete);
    }

    void refusesMalformedHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("HTTP/2") << QByteArray("HTTP/2 200 OK\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("ICY 200 OK\r\n\r\n");
        // The status must be exactly three digits, from 100 to 599, followed by a blank.
        QTest::newRow("two-digit status") << QByteArray("HTTP/1.1 20 OK\r\n\r\n");
        QTest::newRow("four-digit status") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n");
        QTest::newRow("status below 100") << QByteArray("HTTP/1.1 099 x\r\n\r\n");
        QTest::newRow("status above 599") << QByteArray("HTTP/1.1 600 x\r\n\r\n");
        QTest::newRow("no blank after status") << QByteArray("HTTP/1.1 200OK\r\n\r\n");
        QTest::newRow("lone CR in a line")
            << QByteArray("HTTP/1.1 200 OK\r\nX: a\rContent-Length: 5\r\n\r\n");
        // The NUL is appended on its own, because a string literal would end at it.
        QTest::newRow("NUL in a line")
            << QByteArray("HTTP/1.1 200 OK\r\nX: a") + '\0' + "b\r\n\r\n";
        QTest::newRow("blank before the colon")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n");
        // A line starting with a blank, taken as continuing the field before it, is refused.
        QTest::newRow("folded line") << QByteArray("HTTP/1.1 200 OK\r\nX: a\r\n continued\r\n\r\n");
        QTest::newRow("no name") << QByteArray("HTTP/1.1 200 OK\r\n: a\r\n\r\n");
        QTest::newRow("no colon") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\n");
        QTest::newRow("lengths that differ")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n");
        QTest::newRow("a list of lengths that differ")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n");
        QTest::newRow("negative length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
        QTest::newRow("signed length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n");
        QTest::newRow("empty length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n");
        QTest::newRow("length that overflows")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n");
        // Only chunked on its own is accepted as a transfer coding; chunked under gzip is refused
        // too.
        QTest::newRow("gzip transfer coding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
        QTest::newRow("chunked under gzip")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
        // With no blank line yet, the head is still refused rather than Incomplete once it is
        // longer than MaxSize.
        QTest::newRow("head over the limit without an end")
            << "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpResponseHead::MaxSize, 'a');
        QTest::newRow("one line over the limit")
            << "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpResponseHead::MaxSize, 'a') + "\r\n\r\n";
    }

    void refusesMalformedHeads()
    {
        QFETCH(QByteArray, head);
        HttpResponseHead parsed;
        qsizetype used = -1;
        const QByteArray answer = head + "body";
        QCOMPARE(parsed.parse(answer, &used), Result::Malformed);
        // used keeps its starting -1 when the head is refused.
        QCOMPARE(used, qsizetype(-1));
    }

    void fieldsAreFoundWhateverTheirCase()
    {
        HttpResponseHead parsed;
        qsizetype used = 0;
        QCOMPARE(parsed.parse("HTTP/1.1 302 Found\r\nLOCATION: /a\r\nVia: one\r\nvia: two\r\n\r\n",
                              &used),
                 Result::Complete);
        QCOMPARE(parsed.header("location"), QByteArray("/a"));
        // Repeated fields are joined in their order with ", ".
        QCOMPARE(parsed.header("Via"), QByteArray("one, two"));
        // An absent field gives an empty QByteArray.
        QCOMPARE(parsed.header("Content-Range"), QByteArray());
    }

    void readsContentRanges_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        QTest::newRow("whole") << QByteArray("bytes 0-9/10") << true << qint64(0) << qint64(9)
                               << qint64(10);
        // A total of "*" is returned as -1.
        QTest::newRow("unknown total")
            << QByteArray("bytes 5-9/*") << true << qint64(5) << qint64(9) << qint64(-1);
        QTest::newRow("blanks around")
            << QByteArray(" bytes 5-9/10 ") << true << qint64(5) << qint64(9) << qint64(10);
        // Values above 2^32 are read whole.
        QTest::newRow("over 4 GiB")
            << QByteArray("bytes 4294967296-4294967305/4294967306") << true << qint64(4294967296)
            << qint64(4294967305) << qint64(4294967306);
        QTest::newRow("last before first")
            << QByteArray("bytes 5-4/10") << false << qint64(0) << qint64(0) << qint64(0);
        // last must be below total: with a total of 10, the highest byte index is 9.
        QTest::newRow("last beyond the total")
            << QByteArray("bytes 5-10/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("unsatisfied")
            << QByteArray("bytes */10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("other unit")
            << QByteArray("items 0-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("no total") << QByteArray("bytes 0-9") << false << qint64(0) << qint64(0)
                                  << qint64(0);
        QTest::newRow("negative first")
            << QByteArray("bytes -1-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("total not a number")
            << QByteArray("bytes 0-9/x") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
    }

    void readsContentRanges()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const auto range = HttpResponseHead::parseContentRange(value);
        QCOMPARE(range.has_value(), valid);
        // Refused values stop here, so their first, last and total columns are never read.
        if (!valid)
            return;
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(qint64, total);
        QCOMPARE(range->first, first);
        QCOMPARE(range->last, last);
        QCOMPARE(range->total, total);
    }
};

QTEST_APPLESS_MAIN(TestHttpResponseHead)
#include "tst_httpresponsehead.moc"
