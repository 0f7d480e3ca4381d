/*
 * Maps webhook events to names and back through one table, and works out when a failed delivery is
 * tried again. nextWebhookTryMs takes its wait from webhookBackoff and bounds it by the give-up
 * time. The failure count and the times come from the caller; no call changes anything a later one
 * sees.
 */
#include <core/Webhook.h>

#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>

namespace gw {

namespace {

constexpr std::array<std::pair<WebhookEvent, QStringView>, 4> kEvents{{
    {WebhookEvent::Sent, u"sent"},
    {WebhookEvent::Failed, u"failed"},
    {WebhookEvent::Unknown, u"unknown"},
    {WebhookEvent::Incoming, u"incoming"},
}};

}  // namespace

QStringView webhookEventName(WebhookEvent event)
{
    for (const auto& [e, name] : kEvents) {
        if (e == event)
            return name;
    }
    return kEvents.front().second;
}

std::optional<WebhookEvent> webhookEventFromName(QStringView name)
{
    for (const auto& [e, n] : kEvents) {
        if (n == name)
            return e;
    }
    return std::nullopt;
}

std::optional<WebhookEvent> webhookEventOf(State state)
{
    switch (state) {
    case State::Sent: return WebhookEvent::Sent;
    case State::Failed: return WebhookEvent::Failed;
    case State::Unknown: return WebhookEvent::Unknown;
    default: return std::nullopt;
    }
}

const QList<WebhookEvent>& allWebhookEvents()
{
    static const QList<WebhookEvent> all{WebhookEvent::Sent, WebhookEvent::Failed, WebhookEvent::Unknown,
                                         WebhookEvent::Incoming};
    return all;
}

QString shownWebhookUrl(const QString& url)
{
    return QUrl(url).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

std::chrono::milliseconds webhookBackoff(int failed, const WebhookTimes& times)
{
    qint64 wait = times.backoff.count();
    // A maxBackoff below backoff is raised to it, so the first wait is never shortened.
    const qint64 most = std::max<qint64>(times.maxBackoff.count(), wait);
    // Doubling stops at the cap, so a large count cannot overflow: eleven failures from 5 s reach
    // 5,120 s, cut to 3,600 s.
    for (int i = 1; i < failed && wait < most; ++i)
        wait *= 2;
    return std::chrono::milliseconds(std::min(wait, most));
}

std::optional<qint64> nextWebhookTryMs(int failed, qint64 sinceMs, qint64 nowMs, const WebhookTimes& times)
{
    const qint64 giveUpAt = sinceMs + times.giveUpAfter.count();
    if (nowMs >= giveUpAt)
        return std::nullopt;
    // A count below 1 is taken as the first failure.
    return std::min(nowMs + webhookBackoff(std::max(failed, 1), times).count(), giveUpAt);
}

}  // namespace gw
