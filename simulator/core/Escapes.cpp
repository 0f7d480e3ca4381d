/*
 * Converts between raw text and a printable form with backslash escapes, one character at a time.
 * Whatever escapeForLog writes, unescapeArgument reads back to the same text, so an escape added
 * to the first needs a matching case in the second.
 */
#include <core/Escapes.h>

namespace ncsim {

QString escapeForLog(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // Doubling keeps a typed backslash followed by "n" distinct from a real line break.
        case '\\': out += QLatin1StringView("\\\\"); break;
        case '\r': out += QLatin1StringView("\\r"); break;
        case '\n': out += QLatin1StringView("\\n"); break;
        case '\t': out += QLatin1StringView("\\t"); break;
        default:
            // Padded to two digits, since the reader takes exactly two: 0x07 becomes \x07.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

std::optional<QString> unescapeArgument(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text.at(i).unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 's': out += QLatin1Char(' '); break;
        case 'x': {
            // Here i stands on the "x" and both digits must exist: "\x41" passes (3 < 4), "\x4"
            // does not (3 >= 3).
            if (i + 2 >= text.size())
                return std::nullopt;
            bool ok = false;
            const int v = text.sliced(i + 1, 2).toInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(v);
            // Skips the two digits; the loop's own increment then moves on to the next character.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace ncsim
