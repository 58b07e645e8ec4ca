/*
 * Checks JsonCodec's writer and parser. The writer must produce an exact text layout (sorted keys,
 * spaced separators, JSON escapes, 20-digit doubles, surrogate escapes) and must refuse types JSON
 * cannot hold, reporting this through its ok flag. The parser must map numbers to LongLong,
 * ULongLong or Double, decode server replies and read back what the writer wrote. On malformed or
 * too deeply nested text it must return an invalid QVariant with ok set to false.
 */
#include "JsonCodec.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestJsonCodec : public QObject
{
    Q_OBJECT

private slots:
    void writerLayout_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("json");

        QVariantMap ba;
        ba.insert(u"b"_s, u"2"_s);
        ba.insert(u"a"_s, u"1"_s);
        // The keys are inserted in reverse order, but QVariantMap sorts them, so "a" is written
        // first.
        QTest::newRow("keys sorted")
            << QVariant(ba) << QByteArray("{ \"a\" : \"1\", \"b\" : \"2\" }");
        // Empty containers keep both spaces of the member layout: "{  }" and "[  ]".
        QTest::newRow("empty object") << QVariant(QVariantMap()) << QByteArray("{  }");
        QTest::newRow("empty array") << QVariant(QVariantList()) << QByteArray("[  ]");

        QVariantMap request;
        // A QStringList member is written as an array of strings.
        request.insert(u"lnglat"_s, QStringList{u"0.0"_s, u"0.0"_s});
        request.insert(u"busicd"_s, u"170100"_s);
        QTest::newRow("string list member")
            << QVariant(request)
            << QByteArray("{ \"busicd\" : \"170100\", \"lnglat\" : [ \"0.0\", \"0.0\" ] }");

        QVariantMap nested;
        // One list mixes an integer, a bool, a null QVariant and an empty map.
        nested.insert(u"x"_s, QVariantList{1, true, QVariant(), QVariantMap()});
        QTest::newRow("nested") << QVariant(nested)
                                << QByteArray("{ \"x\" : [ 1, true, null, {  } ] }");

        // Backslash, quote, backspace, form feed, newline, carriage return and tab each use their
        // two-character escape.
        QTest::newRow("escapes in order") << QVariant(u"a\\b\"c\bd\fe\nf\rg\th"_s)
                                          << QByteArray("\"a\\\\b\\\"c\\bd\\fe\\nf\\rg\\th\"");
        // Raw control characters are not allowed in JSON text.
        QTest::newRow("other control characters")
            << QVariant(QString(u"a"_s + QChar(0x01) + QChar(0x1F) + QChar(0x00) + u"b"_s))
            << QByteArray("\"a\\u0001\\u001f\\u0000b\"");
        QTest::newRow("slash and unicode unchanged")
            << QVariant(u"/商户/"_s) << QStringLiteral("\"/商户/\"").toUtf8();
        QTest::newRow("negative") << QVariant(qint64(-42)) << QByteArray("-42");
        QTest::newRow("unsigned max")
            << QVariant(quint64(18446744073709551615ULL)) << QByteArray("18446744073709551615");
        QTest::newRow("false") << QVariant(false) << QByteArray("false");
        // Whole doubles keep a .0 suffix, and the numbers test shows that "5.0" parses back as a
        // Double.
        QTest::newRow("double whole") << QVariant(5.0) << QByteArray("5.0");
        QTest::newRow("double fraction") << QVariant(0.5) << QByteArray("0.5");
        // Doubles are written with 20 significant digits, so 0.1 shows its binary expansion
        // 0.10000000000000000555 and 1e300 takes exponent form.
        QTest::newRow("double 20 digits") << QVariant(0.1) << QByteArray("0.10000000000000000555");
        QTest::newRow("double exponent")
            << QVariant(1e300) << QByteArray("1.0000000000000000525e+300");
        // The sign of negative zero is kept.
        QTest::newRow("negative zero") << QVariant(-0.0) << QByteArray("-0.0");
        QTest::newRow("null") << QVariant() << QByteArray("null");

        // A lone surrogate has no UTF-8 form: it is written as its escape, while
        // a proper pair stays one UTF-8 character.
        QTest::newRow("lone high surrogate")
            << QVariant(QString(u"a"_s + QChar(0xD800) + u"b"_s)) << QByteArray("\"a\\ud800b\"");
        QTest::newRow("lone low surrogate at the end")
            << QVariant(QString(u"a"_s + QChar(0xDFFF))) << QByteArray("\"a\\udfff\"");
        // 0xDBFF is followed by another high surrogate, so it is escaped on its own, while the
        // pair D800 DC00 after it becomes U+10000, bytes f0 90 80 80.
        QTest::newRow("high surrogate before a non-surrogate")
            << QVariant(QString(QString(QChar(0xDBFF)) + QChar(0xD800) + QChar(0xDC00)))
            << QByteArray("\"\\udbff\xf0\x90\x80\x80\"");
        QTest::newRow("pair stays whole")
            << QVariant(u"\U0001F600"_s) << QByteArray("\"\xf0\x9f\x98\x80\"");
        QVariantMap surrogateKeys;
        surrogateKeys.insert(QString(QChar(0xD801)), u"2"_s);
        surrogateKeys.insert(QString(QChar(0xD800)), u"1"_s);
        // Each lone-surrogate key is escaped separately, so the two keys stay two members, written
        // in QVariantMap order: D800, then D801.
        QTest::newRow("surrogate keys stay apart")
            << QVariant(surrogateKeys)
            << QByteArray("{ \"\\ud800\" : \"1\", \"\\ud801\" : \"2\" }");
    }

    void writerLayout()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, json);
        bool ok = false;
        // serialize writes its result into ok; starting ok as false shows that success is set
        // explicitly.
        QCOMPARE(JsonCodec::serialize(value, ok), json);
        QVERIFY(ok);
    }

    void writerRefusesOtherTypes_data()
    {
        QTest::addColumn<QVariant>("value");
        // Dates, byte arrays and a QSize nested two levels deep have no JSON form, nor do NaN and
        // infinity. The whole call must fail, not just the bad member.
        QTest::newRow("date") << QVariant(QDate(2015, 1, 8));
        QTest::newRow("bytes") << QVariant(QByteArray("raw"));
        QVariantMap deep;
        deep.insert(u"ok"_s, u"x"_s);
        deep.insert(u"bad"_s, QVariantList{1, QVariant(QSize(1, 1))});
        QTest::newRow("deep inside") << QVariant(deep);
        QTest::newRow("nan") << QVariant(qQNaN());
        QTest::newRow("infinity") << QVariant(qInf());
    }

    void writerRefusesOtherTypes()
    {
        QFETCH(QVariant, value);
        // ok starts as true so the test can see serialize clear it.
        bool ok = true;
        QVERIFY(JsonCodec::serialize(value, ok).isEmpty());
        QVERIFY(!ok);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        // A leading minus gives LongLong, a plain integer gives ULongLong, and a fraction or
        // exponent gives Double.
        QTest::newRow("-5") << u"-5"_s << int(QMetaType::LongLong) << QVariant(qint64(-5));
        QTest::newRow("5") << u"5"_s << int(QMetaType::ULongLong) << QVariant(quint64(5));
        QTest::newRow("5.0") << u"5.0"_s << int(QMetaType::Double) << QVariant(5.0);
        QTest::newRow("1e3") << u"1e3"_s << int(QMetaType::Double) << QVariant(1000.0);
        QTest::newRow("1E-2") << u"1E-2"_s << int(QMetaType::Double) << QVariant(0.01);
        QTest::newRow("big unsigned") << u"18446744073709551615"_s << int(QMetaType::ULongLong)
                                      << QVariant(quint64(18446744073709551615ULL));
        // The most negative qint64 parses exactly, as a LongLong.
        QTest::newRow("min signed") << u"-9223372036854775808"_s << int(QMetaType::LongLong)
                                    << QVariant(qint64(std::numeric_limits<qint64>::min()));
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QVariant, value);
        bool ok = false;
        const QVariant parsed = JsonCodec::parse(text, ok);
        QVERIFY(ok);
        QCOMPARE(parsed.typeId(), type);
        QCOMPARE(parsed, value);
    }

    void readsServerReply()
    {
        const QString reply =
            QString::fromUtf8(" { \"respcd\":\"0000\", \"resperr\" : \"\\u6210\\u529f\",\n"
                              "  \"data\": [ {\"syssn\":\"201501080001\", \"txamt\": 100, \"ok\": "
                              "true, \"n\": null} ],\r\n"
                              "  \"path\" : \"a\\/b\\\\c\\\"d\\te\" } ");
        bool ok = false;
        const QVariantMap map = JsonCodec::parse(reply, ok).toMap();
        QVERIFY(ok);
        QCOMPARE(map.value(u"respcd"_s).toString(), u"0000"_s);
        QCOMPARE(map.value(u"resperr"_s).toString(), u"成功"_s);
        QCOMPARE(map.value(u"path"_s).toString(), u"a/b\\c\"d\te"_s);
        const QVariantMap row = map.value(u"data"_s).toList().value(0).toMap();
        QCOMPARE(row.value(u"syssn"_s).toString(), u"201501080001"_s);
        QCOMPARE(row.value(u"txamt"_s).toULongLong(), 100ULL);
        QCOMPARE(row.value(u"ok"_s).toBool(), true);
        // null is stored as an invalid QVariant under its key, not dropped.
        QVERIFY(row.contains(u"n"_s));
        QVERIFY(!row.value(u"n"_s).isValid());
    }

    void writtenTextReadsBack()
    {
        QVariantMap map;
        map.insert(u"text"_s, u"引号\"\\/\b\f\n\r\t"_s);
        map.insert(u"lone"_s, QString(u"x"_s + QChar(0xDC00) + u"y"_s));
        map.insert(u"list"_s, QVariantList{u"a"_s, qint64(-1), quint64(2), 2.5, false, QVariant()});
        bool ok = false;
        // This uses the one-argument serialize; its output is decoded from UTF-8 before parsing.
        const QVariant back = JsonCodec::parse(QString::fromUtf8(JsonCodec::serialize(map)), ok);
        QVERIFY(ok);
        QCOMPARE(back.toMap().value(u"text"_s), map.value(u"text"_s));
        QCOMPARE(back.toMap().value(u"lone"_s), map.value(u"lone"_s));
        QCOMPARE(back.toMap().value(u"list"_s).toList().size(), 6);
        QCOMPARE(back.toMap().value(u"list"_s).toList().at(3).toDouble(), 2.5);
    }

    void malformedInputFailsCleanly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << u"  \n\t "_s;
        QTest::newRow("truncated object") << QString::fromUtf8("{\"respcd\":\"00");
        QTest::newRow("missing colon") << QString::fromUtf8("{\"a\" \"b\"}");
        QTest::newRow("missing brace") << QString::fromUtf8("{\"a\":\"b\"");
        QTest::newRow("trailing comma") << QString::fromUtf8("{\"a\":1,}");
        QTest::newRow("unquoted key") << u"{a:1}"_s;
        QTest::newRow("bad escape") << QString::fromUtf8("\"\\x\"");
        QTest::newRow("short unicode") << QString::fromUtf8("\"\\u12\"");
        QTest::newRow("non-hex unicode") << QString::fromUtf8("\"\\u12G4\"");
        QTest::newRow("signed unicode") << QString::fromUtf8("\"\\u+123\"");
        QTest::newRow("backslash at end") << u"\"abc\\"_s;
        QTest::newRow("lone minus") << u"-"_s;
        QTest::newRow("number soup") << u"1+2"_s;
        // 23 digits exceed quint64, and the parser refuses them rather than falling back to a
        // double.
        QTest::newRow("overflow") << u"99999999999999999999999"_s;
        QTest::newRow("word") << u"tru"_s;
        QTest::newRow("array unclosed") << u"[1,2"_s;
        // MaxDepth + 1 nested empty arrays are otherwise well formed, so only the depth limit can
        // refuse them.
        QTest::newRow("too deep") << QString(JsonCodec::MaxDepth + 1, QLatin1Char('[')) +
                                         QString(JsonCodec::MaxDepth + 1, QLatin1Char(']'));
        // 200000 unclosed braces must fail with ok false, like any other bad input.
        QTest::newRow("very deep") << QString(200000, QLatin1Char('{'));
    }

    void malformedInputFailsCleanly()
    {
        QFETCH(QString, text);
        bool ok = true;
        const QVariant parsed = JsonCodec::parse(text, ok);
        QVERIFY(!ok);
        // A failed parse gives an invalid QVariant, so toMap() yields an empty map and respcd
        // reads as an empty string.
        QVERIFY(!parsed.isValid());
        QCOMPARE(parsed.toMap().value(u"respcd"_s).toString(), QString());
    }

    void depthLimit_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        const QString object = u"{\"a\":"_s;
        QTest::newRow("arrays at the limit") << u"["_s << u"]"_s << JsonCodec::MaxDepth << true;
        QTest::newRow("arrays one past") << u"["_s << u"]"_s << JsonCodec::MaxDepth + 1 << false;
        // Well-formed objects, so that only the depth can refuse them.
        QTest::newRow("objects at the limit") << object << u"}"_s << JsonCodec::MaxDepth << true;
        QTest::newRow("objects one past") << object << u"}"_s << JsonCodec::MaxDepth + 1 << false;
        // Each repetition opens an array and an object, two levels. MaxDepth / 2 repetitions
        // therefore stay within the limit, and one more goes past it.
        QTest::newRow("objects in arrays past it")
            << u"[{\"a\":"_s << u"}]"_s << JsonCodec::MaxDepth / 2 + 1 << false;
        QTest::newRow("objects in arrays at the limit")
            << u"[{\"a\":"_s << u"}]"_s << JsonCodec::MaxDepth / 2 << true;
    }

    void depthLimit()
    {
        QFETCH(QString, open);
        QFETCH(QString, close);
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        // The innermost value is an empty array or a number, so the nesting count
        // is exactly depth.
        const QString inner = open.endsWith(u':') ? u"1"_s : QString();
        // Objects at depth 2 give {"a":{"a":1}}.
        const QString text = open.repeated(depth) + inner + close.repeated(depth);
        // ok starts as the opposite of the expected result, so a parse that leaves ok untouched
        // fails the check.
        bool ok = !accepted;
        const QVariant parsed = JsonCodec::parse(text, ok);
        QCOMPARE(ok, accepted);
        QCOMPARE(parsed.isValid(), accepted);
    }

    void largeFlatInput()
    {
        // A 1 MiB reply, the largest the server may send, parses without trouble.
        QString text = u"["_s;
        // Each element is 11 characters, so 100000 of them make about 1.1 million characters; the
        // trailing 0 is element 100001.
        for (int i = 0; i < 100000; ++i)
            text += u"\"abcdefgh\","_s;
        text += u"0]"_s;
        bool ok = false;
        QCOMPARE(JsonCodec::parse(text, ok).toList().size(), 100001);
        QVERIFY(ok);
    }
};

QTEST_GUILESS_MAIN(TestJsonCodec)
#include "tst_jsoncodec.moc"
