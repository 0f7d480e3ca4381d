#include <net/DottedIPv4.h>

#include <QList>

namespace platform {

namespace {

// Read by hand rather than by a regular expression: every address entry
// checks its text at each change, the first of them while the window opens,
// and a compiled pattern costs the start-up more than these few comparisons.
bool isNumberPart(QStringView part)
{
    if (part.isEmpty() || part.size() > 3)
        return false;
    int value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255 && (part.size() == 1 || part.front() != u'0');
}

}  // namespace

bool isDottedIPv4(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        if (!isNumberPart(part))
            return false;
    }
    return true;
}

bool isDottedIPv4Typing(QStringView text)
{
    if (text.isEmpty())
        return true;
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() > 4 || !isNumberPart(parts.front()))
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!parts[i].isEmpty() && !isNumberPart(parts[i]))
            return false;
    }
    return true;
}

}  // namespace platform
