#include <core/Caps.h>

#include <QRegularExpression>

#include <functional>

namespace gw {

namespace {

constexpr qint64 hourMs = 3'600'000;
constexpr qint64 dayMs = 24 * hourMs;

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A boundary on the zone's wall clock: the smallest wall time (as ms since
// the epoch of an unzoned clock) strictly after the one given.
using NextWall = std::function<qint64(qint64)>;

qint64 nextHourWall(qint64 wall) { return (floorDiv(wall, hourMs) + 1) * hourMs; }
qint64 nextDayWall(qint64 wall) { return (floorDiv(wall, dayMs) + 1) * dayMs; }

qint64 nextMonthWall(qint64 wall)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(wall, QTimeZone::utc()).date();
    return QDateTime(QDate(d.year(), d.month(), 1).addMonths(1), QTime(0, 0), QTimeZone::utc())
        .toMSecsSinceEpoch();
}

int offsetMs(const QTimeZone& zone, qint64 utc)
{
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, QTimeZone::utc())) * 1000;
}

// The first instant after `now` at which the zone's clock shows a boundary,
// or jumps onto or over one. A daylight-saving change moves the clock, so a
// candidate found with the offset of now holds only up to the next change;
// past it, look again with the new offset.
QDateTime nextBoundary(const QDateTime& now, const QTimeZone& zone, const NextWall& next)
{
    qint64 t = now.toMSecsSinceEpoch();
    // A zone changes its offset a few times a year; two steps are the most
    // a boundary can need, the rest is a guard.
    for (int step = 0; step < 16; ++step) {
        const qint64 off = offsetMs(zone, t);
        const qint64 wall = next(t + off);
        const qint64 candidate = wall - off;
        const QTimeZone::OffsetData change =
            zone.hasTransitions() ? zone.nextTransition(QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc()))
                                  : QTimeZone::OffsetData{};
        if (!change.atUtc.isValid() || change.atUtc.toMSecsSinceEpoch() > candidate)
            return QDateTime::fromMSecsSinceEpoch(candidate, QTimeZone::utc());
        const qint64 at = change.atUtc.toMSecsSinceEpoch();
        const qint64 wallAfter = at + qint64(change.offsetFromUtc) * 1000;
        if (wallAfter >= wall || next(wallAfter - 1) == wallAfter)
            return QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc());
        t = at;
    }
    return QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc());
}

qint64 msOfDay(const QTime& t) { return t.msecsSinceStartOfDay(); }

bool quietAt(const QuietHours& q, qint64 wall)
{
    const qint64 m = wall - floorDiv(wall, dayMs) * dayMs;
    const qint64 from = msOfDay(q.from);
    const qint64 to = msOfDay(q.to);
    return from < to ? (m >= from && m < to) : (m >= from || m < to);
}

std::optional<QTime> timeOfDay(QStringView text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = form.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.capturedView(1).toInt();
    const int min = m.capturedView(2).toInt();
    if (h > 23 || min > 59)
        return std::nullopt;
    return QTime(h, min);
}

}  // namespace

QuietHoursParse parseQuietHours(QStringView text)
{
    const QStringView t = text.trimmed();
    const qsizetype dash = t.indexOf(u'-');
    if (dash < 0)
        return {std::nullopt, QStringLiteral("quiet hours are written HH:MM-HH:MM")};
    const std::optional<QTime> from = timeOfDay(t.first(dash).trimmed());
    const std::optional<QTime> to = timeOfDay(t.sliced(dash + 1).trimmed());
    if (!from || !to)
        return {std::nullopt, QStringLiteral("quiet hours are written HH:MM-HH:MM, from 00:00 to 23:59")};
    if (*from == *to)
        return {std::nullopt, QStringLiteral("quiet hours need two different times")};
    return {QuietHours{*from, *to}, {}};
}

QDateTime nextHourStart(const QDateTime& now, const QTimeZone& zone)
{
    return nextBoundary(now, zone, nextHourWall);
}

QDateTime nextDayStart(const QDateTime& now, const QTimeZone& zone)
{
    return nextBoundary(now, zone, nextDayWall);
}

QDateTime nextMonthStart(const QDateTime& now, const QTimeZone& zone)
{
    return nextBoundary(now, zone, nextMonthWall);
}

bool isQuiet(const QuietHours& quiet, const QDateTime& now, const QTimeZone& zone)
{
    const qint64 t = now.toMSecsSinceEpoch();
    return quietAt(quiet, t + offsetMs(zone, t));
}

std::optional<QDateTime> quietEnd(const QuietHours& quiet, const QDateTime& now, const QTimeZone& zone)
{
    if (!isQuiet(quiet, now, zone))
        return std::nullopt;
    const qint64 to = msOfDay(quiet.to);
    return nextBoundary(now, zone, [to](qint64 wall) {
        const qint64 day = floorDiv(wall, dayMs) * dayMs;
        return day + to > wall ? day + to : day + dayMs + to;
    });
}

CapVerdict capVerdict(const CapPlan& plan, const CapCounts& counts, const QDateTime& now)
{
    CapVerdict v;
    QDateTime until;
    const auto block = [&](CapWindow w, const QDateTime& turn) {
        v.blockedBy.append(w);
        if (!until.isValid() || turn > until)
            until = turn;
    };
    if (plan.perHour && counts.hour >= *plan.perHour)
        block(CapWindow::Hour, nextHourStart(now, plan.zone));
    if (plan.perDay && counts.day >= *plan.perDay)
        block(CapWindow::Day, nextDayStart(now, plan.zone));
    if (plan.perMonth && counts.month >= *plan.perMonth)
        block(CapWindow::Month, nextMonthStart(now, plan.zone));
    // A number already written to this month is no new recipient: the plan
    // counts numbers, not messages.
    if (plan.recipientsPerMonth && counts.newRecipient && counts.recipientsMonth >= *plan.recipientsPerMonth)
        block(CapWindow::Recipients, nextMonthStart(now, plan.zone));
    if (plan.quietHours) {
        // Quiet now, or quiet when a count window turns (a month that starts
        // at midnight inside "22:00-07:00"): the box waits for the morning.
        const QDateTime at = until.isValid() ? until : now;
        if (isQuiet(*plan.quietHours, now, plan.zone))
            v.blockedBy.append(CapWindow::Quiet);
        if (const std::optional<QDateTime> end = quietEnd(*plan.quietHours, at, plan.zone))
            until = *end;
    }
    v.maySend = v.blockedBy.isEmpty();
    v.until = v.maySend ? QDateTime() : until;
    return v;
}

}  // namespace gw
