#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QTimeZone>

#include <optional>

// A box is a SIM card, and its plan allows so many messages an hour, a day, a
// month, or so many distinct recipients a month, counted in the calendar of
// the plan's time zone; some operators also want no message sent at night.
// A box over an allowance is not broken: it waits until the window turns.
// These are pure functions of the counts, the plan and a given now.
namespace gw {

// Local times of day; `from` is the first quiet minute, `to` the first one
// that is not quiet. `from` > `to` spans midnight ("22:00-07:00").
struct QuietHours {
    QTime from;
    QTime to;
};

struct QuietHoursParse {
    std::optional<QuietHours> hours;
    QString error;  // for the configuration check, when hours is empty
};

// "HH:MM-HH:MM" (the hour may have one digit), 00:00 to 23:59 each; equal
// ends are refused, as they would mean either never or always.
QuietHoursParse parseQuietHours(QStringView text);

struct CapPlan {
    std::optional<int> perHour;             // frames
    std::optional<int> perDay;              // frames
    std::optional<int> perMonth;            // frames
    std::optional<int> recipientsPerMonth;  // distinct numbers
    std::optional<QuietHours> quietHours;
    QTimeZone zone = QTimeZone::utc();
};

// What the box has sent in the windows that hold `now`.
struct CapCounts {
    int hour = 0;
    int day = 0;
    int month = 0;
    int recipientsMonth = 0;  // distinct numbers sent to this month
    bool newRecipient = true; // the number has not been sent to this month
};

enum class CapWindow { Hour, Day, Month, Recipients, Quiet };

struct CapVerdict {
    bool maySend = true;
    QList<CapWindow> blockedBy;  // in the order of CapWindow
    QDateTime until;             // when every blocking window has turned (UTC); invalid when maySend
};

// Whether the box may send one more frame at `now`.
CapVerdict capVerdict(const CapPlan& plan, const CapCounts& counts, const QDateTime& now);

// When each window that holds `now` turns: the start of the next hour, day
// and month on the zone's clock (the instant of a daylight-saving change when
// it skips that start), and the end of quiet hours (none when `now` is not
// quiet). All in UTC.
QDateTime nextHourStart(const QDateTime& now, const QTimeZone& zone);
QDateTime nextDayStart(const QDateTime& now, const QTimeZone& zone);
QDateTime nextMonthStart(const QDateTime& now, const QTimeZone& zone);
bool isQuiet(const QuietHours& quiet, const QDateTime& now, const QTimeZone& zone);
std::optional<QDateTime> quietEnd(const QuietHours& quiet, const QDateTime& now, const QTimeZone& zone);

}  // namespace gw
