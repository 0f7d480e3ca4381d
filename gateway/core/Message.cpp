/*
 * Turns the message enums and times into text and back. Constant tables pair enumerators with
 * names, and lookups in both directions scan them. A name that matches no row gives nullopt, while
 * an enum value without a row takes the first one.
 */
#include <core/Message.h>

#include <QTimeZone>

#include <array>
#include <utility>

namespace gw {

namespace {

struct StateRow {
    State state;
    QStringView name;
    bool final;
};

// A new State needs a row here: without one, row() would give it the name "queued" and isFinal()
// would answer false.
constexpr std::array kStates{
    StateRow{State::Queued, u"queued", false},
    StateRow{State::Sending, u"sending", false},
    StateRow{State::Sent, u"sent", true},
    StateRow{State::Failed, u"failed", true},
    StateRow{State::Unknown, u"unknown", true},
    StateRow{State::Expired, u"expired", true},
    StateRow{State::Cancelled, u"cancelled", true},
};

constexpr std::array<std::pair<OnUnknown, QStringView>, 2> kOnUnknown{{
    {OnUnknown::Fail, u"fail"},
    {OnUnknown::Retry, u"retry"},
}};

const StateRow& row(State state)
{
    for (const StateRow& r : kStates) {
        if (r.state == state)
            return r;
    }
    return kStates.front();
}

}  // namespace

QStringView stateName(State state) { return row(state).name; }

// The match is exact, so "Sent" with a capital gives nullopt.
std::optional<State> stateFromName(QStringView name)
{
    for (const StateRow& r : kStates) {
        if (r.name == name)
            return r.state;
    }
    return std::nullopt;
}

bool isFinal(State state) { return row(state).final; }

QStringView onUnknownName(OnUnknown value)
{
    for (const auto& [v, name] : kOnUnknown) {
        if (v == value)
            return name;
    }
    return kOnUnknown.front().second;
}

std::optional<OnUnknown> onUnknownFromName(QStringView name)
{
    for (const auto& [v, n] : kOnUnknown) {
        if (n == name)
            return v;
    }
    return std::nullopt;
}

QString isoTime(const QDateTime& utc)
{
    // An invalid time, such as the expiresAt of a message that never expires, gives a null string.
    if (!utc.isValid())
        return {};
    return utc.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseIsoTime(QStringView text)
{
    // A time without a zone would be read as local time: the API takes only
    // times that say where they are.
    const bool zoned = text.endsWith(u'Z') || text.endsWith(u'z')
        || (text.size() > 6 && (text[text.size() - 6] == u'+' || text[text.size() - 6] == u'-')
            && text[text.size() - 3] == u':');
    if (!zoned || !text.contains(u'T'))
        return std::nullopt;
    QDateTime t = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    // "2024-05-01T10:00:00+02:00" passes with its sign six and its colon three places from the
    // end, and comes back as 08:00 UTC.
    return t.toUTC();
}

}  // namespace gw
