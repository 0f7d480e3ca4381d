/*
 * Walks JSON text byte by byte and stops at the first flaw inside a string. Outside a string it
 * looks for nothing but the next quote. The state is whether the scan is inside a string and where
 * a high surrogate's escape still waits for its low half. hexUnit decodes an escape's digits and
 * loneSurrogate words the finding.
 */
#include <http/StrictJson.h>

namespace gw::http {

using namespace Qt::StringLiterals;

namespace {

std::optional<char16_t> hexUnit(QByteArrayView four)
{
    if (four.size() != 4)
        return std::nullopt;
    char16_t unit = 0;
    for (char c : four) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        unit = char16_t(unit * 16 + digit);
    }
    return unit;
}

JsonFlaw loneSurrogate(QByteArrayView text, qsizetype at)
{
    // Takes the u and its four digits, five bytes after the backslash; callers pass only the
    // offset of a complete escape, so the slice stays within the text.
    return JsonFlaw{at, u"an unpaired surrogate escape \\"_s + QString::fromLatin1(text.sliced(at + 1, 5))};
}

}  // namespace

std::optional<JsonFlaw> jsonStringFlaw(QByteArrayView text)
{
    const auto isHigh = [](char16_t u) { return u >= 0xd800 && u <= 0xdbff; };
    const auto isLow = [](char16_t u) { return u >= 0xdc00 && u <= 0xdfff; };
    bool inString = false;
    // Where the \u escape of a high surrogate began, until the next escape pairs it.
    std::optional<qsizetype> high;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        std::optional<char16_t> escaped;  // the unit of a \u escape that begins here
        if (c == '\\' && i + 5 < text.size() && text[i + 1] == 'u')
            escaped = hexUnit(text.sliced(i + 2, 4));
        const bool low = escaped && isLow(*escaped);
        // While a high half waits, whatever comes next must be an escaped low half: a letter, the
        // closing quote or another high half makes the waiting one the flaw, reported at its own
        // offset.
        if (high && !low)
            return loneSurrogate(text, *high);
        if (low && !high)
            return loneSurrogate(text, i);
        if (escaped) {
            if (isHigh(*escaped))
                high = i;
            else
                high.reset();
            // Together with the loop's own step this passes the six bytes of the escape.
            i += 5;
            continue;
        }
        if (c == '"')
            inString = false;
        else if (static_cast<unsigned char>(c) < 0x20)
            return JsonFlaw{i, u"a control character (0x%1) not escaped in a string"_s.arg(int(c), 2, 16, QChar(u'0'))};
        else if (c == '\\')
            ++i;  // the escaped character: a quote or a backslash among them
    }
    if (high)
        return loneSurrogate(text, *high);
    return std::nullopt;
}

}  // namespace gw::http
