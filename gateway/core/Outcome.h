#pragma once

#include <core/Message.h>

#include <QString>

#include <chrono>

// The outcome of each report from a box: a pure function of the report, the
// box's firmware edition, the message's attempts and its wish on an unknown
// outcome. The one table of the gateway's behaviour; Outcome.cpp holds it.
namespace gw {

enum class Edition { V1, V2 };  // V1 knows failure sub-codes 0 and 1 only

struct RetryPolicy {
    int maxAttempts = 5;
    std::chrono::milliseconds backoff{10'000};     // doubled per counted attempt
    std::chrono::milliseconds maxBackoff{600'000};
    std::chrono::milliseconds busyDelay{2'000};
};

// What ended a send, as the box link saw it.
struct SendEnd {
    enum class Kind {
        Report,    // a report frame: "1", or "2" with `subCode` (empty: none)
        NoReport,  // sendTimeout passed without a report
        LinkLost,  // the link went down after the frame left
        Restart,   // found `sending` when the daemon started
    };
    Kind kind = Kind::Report;
    bool sent = false;   // Report: the success frame "1"
    QString subCode;     // Report, failure: the character after "2", or empty
};

struct Outcome {
    State state = State::Queued;  // Queued: try again at `retryAfter` from now
    QString reason;               // for a final state other than sent
    bool counted = true;          // the attempt counts towards maxAttempts
    std::chrono::milliseconds retryAfter{0};
    QString detail;               // the history row's text, e.g. "report 21"
};

// `attemptsBefore`: the counted attempts before this one.
Outcome outcomeOf(const SendEnd& end, Edition edition, int attemptsBefore, OnUnknown onUnknown,
                  const RetryPolicy& policy);

// backoff × 2^(counted - 1), at most maxBackoff; counted >= 1.
std::chrono::milliseconds backoffAfter(int counted, const RetryPolicy& policy);

}  // namespace gw
