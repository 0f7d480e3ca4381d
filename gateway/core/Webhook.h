#pragma once

#include <core/Message.h>

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

// The events a webhook is told of, and when a delivery that did not get a
// 2xx answer is tried again: pure functions over plain values, like the
// outcome table.
namespace gw {

// A message became sent, failed or unknown, or an incoming message was
// stored. Expired and cancelled messages are the caller's own doing and
// raise none.
enum class WebhookEvent { Sent, Failed, Unknown, Incoming };

// The names used in the configuration, the store, the body posted and the API.
QStringView webhookEventName(WebhookEvent event);
std::optional<WebhookEvent> webhookEventFromName(QStringView name);
// The event that a message's change to `state` raises, if any.
std::optional<WebhookEvent> webhookEventOf(State state);
const QList<WebhookEvent>& allWebhookEvents();

// A receiver's URL as logs, metrics and the API show it: without a user, a
// password or a query, any of which may carry a credential.
QString shownWebhookUrl(const QString& url);

struct WebhookTimes {
    // The wait after the first failed try, doubled after each further one,
    // at most maxBackoff.
    std::chrono::milliseconds backoff{5'000};
    std::chrono::milliseconds maxBackoff{3'600'000};
    // Tries stop this long after the event (or after its retry by hand):
    // the event is failed then.
    std::chrono::milliseconds giveUpAfter{24 * 3'600'000};
    // A receiver that has not answered by then has failed this try.
    std::chrono::milliseconds timeout{10'000};
};

// backoff × 2^(failed - 1), at most maxBackoff; failed >= 1.
std::chrono::milliseconds webhookBackoff(int failed, const WebhookTimes& times);

// After the `failed`-th try in a row did not deliver, at `nowMs`, of an
// event whose tries began at `sinceMs`: the time of the next try, or none
// when the event has run out of time and is failed. The last try falls on
// the give-up time itself rather than a backoff past it.
std::optional<qint64> nextWebhookTryMs(int failed, qint64 sinceMs, qint64 nowMs, const WebhookTimes& times);

}  // namespace gw
