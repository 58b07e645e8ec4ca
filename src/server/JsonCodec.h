#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The program's JSON reader and writer. The writer's text layout is what the
// payment server receives (and signs over), so it is fixed to the byte:
// "{ " members ", " " }", keys in ascending order, "key" " : " value.
class JsonCodec
{
public:
    // Objects nested deeper than this are refused rather than followed.
    static constexpr int MaxDepth = 256;

    // Parses untrusted text. On any syntax error the result is invalid and ok false.
    // Text after the first complete value is ignored.
    static QVariant parse(const QString &json, bool &ok);
    static QVariant parse(const QString &json);

    // Writes a value: maps (QVariantMap), lists (QVariantList, QStringList),
    // strings, booleans, integers, doubles and invalid (null). Any other type,
    // anywhere in the value, makes the whole result empty.
    static QByteArray serialize(const QVariant &data);
    static QByteArray serialize(const QVariant &data, bool &ok);
};
