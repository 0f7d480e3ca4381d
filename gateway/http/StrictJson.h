#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// What Qt's JSON parser lets through that JSON does not allow (RFC 8259): a
// raw control character (U+0000 to U+001F) inside a string, which must be
// written as an escape; and a \u escape of half a surrogate pair without its
// other half, which stands for no character at all and which no UTF-8 text,
// the store's or a box's, can carry. QtCore only.
namespace gw::http {

struct JsonFlaw {
    qsizetype offset = 0;  // the byte where it begins
    QString what;
};

// The first flaw of `text` inside its strings (keys and values alike), or
// none. Meant for a text that QJsonDocument has parsed: it reads the strings'
// bounds and escapes, not the rest of the grammar.
std::optional<JsonFlaw> jsonStringFlaw(QByteArrayView text);

}  // namespace gw::http
