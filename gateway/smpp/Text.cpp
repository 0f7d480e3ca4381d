/*
 * Turns the octets of a short message into QString and back for the four codings, and picks the
 * coding for outgoing text. Both GSM directions read the same two tables: an octet is the index of
 * its character in the first, so the order of the entries is the encoding itself. A text converts
 * whole or not at all, since the first octet or character that does not fit ends the call with
 * nullopt. Nothing is kept between calls.
 */
#include "Text.h"

#include <algorithm>
#include <iterator>

namespace gw::smpp {

namespace {

constexpr char Escape = 0x1B;

// The GSM 7-bit default alphabet, by octet; 0x1B is the escape to the table below.
constexpr char16_t kGsm[128] = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',    u'\u00D8', u'\u00F8', u'\r',    u'\u00C5', u'\u00E5',
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\x1B',  u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',      u'"',     u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',    u')',      u'*',     u'+',      u',',      u'-',      u'.',      u'/',
    u'0',    u'1',      u'2',     u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',    u'9',      u':',     u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',    u'B',     u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',    u'I',      u'J',     u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',    u'Q',      u'R',     u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',    u'Y',      u'Z',     u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',    u'b',     u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',    u'i',      u'j',     u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',    u'q',      u'r',     u's',      u't',      u'u',      u'v',      u'w',
    u'x',    u'y',      u'z',     u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The characters reached through 0x1B, by their second octet.
struct EscapeRow {
    char code;
    char16_t ch;
};

// An entry's code is written after Escape, so the euro sign becomes the two octets 1B 65.
constexpr EscapeRow kGsmEscapes[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// The octets for one character in the GSM alphabet: one, two (escaped) or none.
QByteArray gsmOctets(QChar c)
{
    const char16_t u = c.unicode();
    // U+001B fills its own slot in kGsm, so a search would find it and write a lone escape that
    // swallows the next character. Skipping the search leaves it without octets.
    if (u != u'\x1B') {
        const auto base = std::find(std::begin(kGsm), std::end(kGsm), u);
        if (base != std::end(kGsm))
            return QByteArray(1, char(base - std::begin(kGsm)));
    }
    const auto esc = std::find_if(std::begin(kGsmEscapes), std::end(kGsmEscapes),
                                  [u](const EscapeRow &r) { return r.ch == u; });
    if (esc != std::end(kGsmEscapes)) {
        const char octets[2] = {Escape, esc->code};
        return QByteArray(octets, 2);
    }
    // Empty means "no place in the alphabet", which encodeText and codingFor both test for. Half
    // of a surrogate pair ends here too.
    return {};
}

std::optional<QString> decodeGsm(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        // This also keeps b inside the 128 entries of kGsm.
        if (b > 0x7F)
            return std::nullopt;
        if (b != quint8(Escape)) {
            text.append(QChar(kGsm[b]));
            continue;
        }
        // Steps onto the second octet, and the loop's own ++i then moves past it: 1B 65 gives one
        // character, the euro sign.
        if (++i == bytes.size())
            return std::nullopt;  // an escape with nothing after it
        const quint8 next = quint8(bytes[i]);
        if (next > 0x7F)
            return std::nullopt;
        const auto esc = std::find_if(std::begin(kGsmEscapes), std::end(kGsmEscapes),
                                      [next](const EscapeRow &r) { return quint8(r.code) == next; });
        // A receiver that does not know an extension character shows the base
        // character of the second octet instead; a second escape (a further
        // table that nobody defined) shows as a space.
        if (esc != std::end(kGsmEscapes))
            text.append(QChar(esc->ch));
        else
            text.append(next == quint8(Escape) ? QChar(u' ') : QChar(kGsm[next]));
    }
    return text;
}

}  // namespace

std::optional<QString> decodeText(quint8 dataCoding, QByteArrayView bytes)
{
    switch (dataCoding) {
    case CodingGsm:
        return decodeGsm(bytes);
    case CodingIa5:
        if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) > 0x7F; }))
            return std::nullopt;
        // Up to 0x7F, IA5 and Latin-1 agree, so the Latin-1 conversion serves both.
        return QString::fromLatin1(bytes.data(), bytes.size());
    case CodingLatin1:
        return QString::fromLatin1(bytes.data(), bytes.size());
    case CodingUcs2: {
        if (bytes.size() % 2)
            return std::nullopt;
        // Left uninitialized because the loop writes each element.
        QString text(bytes.size() / 2, Qt::Uninitialized);
        // High octet first: 4F 60 becomes U+4F60. The casts keep octets above 0x7F from being
        // sign-extended into the other half.
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(quint8(bytes[2 * i]) << 8 | quint8(bytes[2 * i + 1])));
        return text;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> encodeText(quint8 dataCoding, QStringView text)
{
    // An empty text gives an empty array, not nullopt, in each of the four codings.
    QByteArray out;
    switch (dataCoding) {
    case CodingGsm:
        for (QChar c : text) {
            const QByteArray octets = gsmOctets(c);
            if (octets.isEmpty())
                return std::nullopt;
            out.append(octets);
        }
        return out;
    case CodingIa5:
    case CodingLatin1: {
        const char16_t limit = dataCoding == CodingIa5 ? 0x7F : 0xFF;
        for (QChar c : text) {
            // Tested before the cast to char, which would otherwise cut U+20AC down to AC, another
            // character in Latin-1.
            if (c.unicode() > limit)
                return std::nullopt;
            out.append(char(c.unicode()));
        }
        return out;
    }
    case CodingUcs2:
        out.reserve(text.size() * 2);
        for (QChar c : text) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xFF));
        }
        return out;
    default:
        return std::nullopt;
    }
}

quint8 codingFor(QStringView text)
{
    const bool gsm = std::all_of(text.begin(), text.end(), [](QChar c) { return !gsmOctets(c).isEmpty(); });
    return gsm ? CodingGsm : CodingUcs2;
}

}  // namespace gw::smpp
