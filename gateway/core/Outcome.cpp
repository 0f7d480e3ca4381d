#include <core/Outcome.h>

#include <array>

namespace gw {

namespace {

using std::chrono::milliseconds;

// What a report means for the message in flight, before the attempt count and
// the caller's wish on an unknown outcome are applied.
enum class Meaning {
    TooLong,      // the box will refuse this text every time
    ModemFailed,  // the modem tried and failed: worth another try, counted
    Busy,         // the box was still sending the previous message: not an attempt
    Unknown,      // the box cannot say whether it went out
    Failed,       // a failure the box does not explain: another try, counted
};

struct SubCodeRow {
    QChar code;
    bool secondEditionOnly;  // the first firmware sends only 0 and 1 with a meaning
    Meaning meaning;
    QStringView reason;
};

// The failure sub-codes after "2". A first-edition box that sends "2" or "3"
// means nothing by them (its firmware predates the timeout and busy reports),
// so they fall through to the plain failure below.
constexpr std::array kSubCodes{
    SubCodeRow{u'0', false, Meaning::TooLong, reason::TooLong},
    SubCodeRow{u'1', false, Meaning::ModemFailed, reason::ModemFailed},
    SubCodeRow{u'2', true, Meaning::Unknown, reason::Timeout},
    SubCodeRow{u'3', true, Meaning::Busy, {}},
};

QString secondsText(milliseconds ms)
{
    if (ms.count() % 1000 == 0)
        return QStringLiteral("%1s").arg(ms.count() / 1000);
    return QStringLiteral("%1ms").arg(ms.count());
}

// A counted attempt that may be tried again: queued after the backoff until
// maxAttempts have been made, then final with `finalState`.
Outcome countedRetry(int attemptsBefore, const RetryPolicy& policy, State finalState, QStringView reason,
                     const QString& what)
{
    const int counted = attemptsBefore + 1;
    Outcome outcome;
    outcome.counted = true;
    if (counted >= policy.maxAttempts) {
        outcome.state = finalState;
        outcome.reason = reason.toString();
        outcome.detail = QStringLiteral("%1, attempt %2 of %3: no more attempts").arg(what).arg(counted).arg(policy.maxAttempts);
        return outcome;
    }
    outcome.state = State::Queued;
    outcome.retryAfter = backoffAfter(counted, policy);
    outcome.detail = QStringLiteral("%1, attempt %2 of %3: again in %4")
                         .arg(what)
                         .arg(counted)
                         .arg(policy.maxAttempts)
                         .arg(secondsText(outcome.retryAfter));
    return outcome;
}

Outcome unknownOutcome(QStringView reason, const QString& what, int attemptsBefore, OnUnknown onUnknown,
                       const RetryPolicy& policy)
{
    // Only a caller who allowed a second copy on the air gets a resend; it is
    // still bounded by maxAttempts, after which the message stays unknown.
    if (onUnknown == OnUnknown::Retry)
        return countedRetry(attemptsBefore, policy, State::Unknown, reason, what);
    Outcome outcome;
    outcome.state = State::Unknown;
    outcome.reason = reason.toString();
    outcome.counted = true;
    outcome.detail = what;
    return outcome;
}

Outcome reportOutcome(const SendEnd& end, Edition edition, int attemptsBefore, OnUnknown onUnknown,
                      const RetryPolicy& policy)
{
    if (end.sent) {
        Outcome outcome;
        outcome.state = State::Sent;
        outcome.detail = QStringLiteral("report 1");
        return outcome;
    }
    const QString what = QStringLiteral("report 2") + end.subCode;
    Meaning meaning = Meaning::Failed;
    QStringView reason = reason::Failed;
    if (end.subCode.size() == 1) {
        for (const SubCodeRow& row : kSubCodes) {
            if (row.code != end.subCode.front() || (row.secondEditionOnly && edition != Edition::V2))
                continue;
            meaning = row.meaning;
            reason = row.reason;
            break;
        }
    }
    Outcome outcome;
    switch (meaning) {
    case Meaning::TooLong:
        outcome.state = State::Failed;
        outcome.reason = reason.toString();
        outcome.detail = what + QStringLiteral(": the text is too long, not retried");
        return outcome;
    case Meaning::ModemFailed:
    case Meaning::Failed:
        return countedRetry(attemptsBefore, policy, State::Failed, reason, what);
    case Meaning::Busy:
        outcome.state = State::Queued;
        outcome.counted = false;
        outcome.retryAfter = policy.busyDelay;
        outcome.detail = what + QStringLiteral(": the box is busy, again in ") + secondsText(policy.busyDelay);
        return outcome;
    case Meaning::Unknown:
        return unknownOutcome(reason, what + QStringLiteral(": the box timed out"), attemptsBefore, onUnknown, policy);
    }
    return countedRetry(attemptsBefore, policy, State::Failed, reason::Failed, what);
}

}  // namespace

Outcome outcomeOf(const SendEnd& end, Edition edition, int attemptsBefore, OnUnknown onUnknown,
                  const RetryPolicy& policy)
{
    switch (end.kind) {
    case SendEnd::Kind::Report:
        return reportOutcome(end, edition, attemptsBefore, onUnknown, policy);
    case SendEnd::Kind::NoReport:
        return unknownOutcome(reason::NoReport, QStringLiteral("no report within sendTimeout"), attemptsBefore,
                              onUnknown, policy);
    case SendEnd::Kind::LinkLost:
        return unknownOutcome(reason::LinkLost, QStringLiteral("link lost with the frame out"), attemptsBefore,
                              onUnknown, policy);
    case SendEnd::Kind::Restart:
        return unknownOutcome(reason::Restart, QStringLiteral("in flight when the daemon stopped"), attemptsBefore,
                              onUnknown, policy);
    }
    return unknownOutcome(reason::NoReport, QStringLiteral("no report"), attemptsBefore, onUnknown, policy);
}

milliseconds backoffAfter(int counted, const RetryPolicy& policy)
{
    milliseconds delay = policy.backoff;
    for (int i = 1; i < counted && delay < policy.maxBackoff; ++i)
        delay *= 2;
    return std::min(delay, policy.maxBackoff);
}

}  // namespace gw
