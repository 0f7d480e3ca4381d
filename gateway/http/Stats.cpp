#include <http/Api.h>

#include <boxes/BoxDirectory.h>
#include <core/Message.h>
#include <metrics/Metrics.h>
#include <store/Store.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <utility>

// GET /v1/stats: the queue by state, for the status page and for anyone who
// would otherwise page through every message to count them; and GET /metrics,
// the same counts beside the gateway's counters, for Prometheus.
namespace gw::http {

using namespace Qt::StringLiterals;

namespace {

constexpr State kStates[] = {State::Queued,  State::Sending, State::Sent,     State::Failed,
                             State::Unknown, State::Expired, State::Cancelled};

}  // namespace

void Api::queueTotals(QueueTotals done)
{
    m_statsCache.waiting.append(std::move(done));
    if (m_statsCache.waiting.size() > 1)
        return;  // a count is under way; its answer is this one's too
    QPointer<Api> self(this);
    const qint64 from = m_statsCache.settledBelow;
    m_store.stats(from, m_statsCache.mark, [self, from](bool ok, QueueStats stats) {
        if (!self)
            return;
        StatsCache& cache = self->m_statsCache;
        const QList<QueueTotals> waiting = std::exchange(cache.waiting, {});
        QMap<State, qint64> states;
        if (ok) {
            if (from == cache.settledBelow) {
                for (auto it = stats.newlySettled.cbegin(); it != stats.newlySettled.cend(); ++it)
                    cache.settled[it.key()] += it.value();
                cache.settledBelow = stats.settledBelow;
                cache.mark = stats.mark;
            }
            for (State s : kStates)
                states.insert(s, cache.settled.value(s, 0) + stats.unsettled.value(s, 0));
        }
        for (const auto& done : waiting)
            done(ok, states, stats);
    });
}

void Api::stats(std::function<void(Response)> answer)
{
    queueTotals([answer = std::move(answer)](bool ok, const QMap<State, qint64>& states, const QueueStats& stats) {
        if (!ok)
            return answer(errorResponse(500, u"storeFailed", u"the store could not be read or written"_s));
        // Every state is named, with 0 for none, so that a reader need not
        // know which states exist to tell "none" from "not counted".
        QJsonObject byState;
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            byState.insert(stateName(it.key()).toString(), double(it.value()));
        auto idOrNull = [](qint64 id) { return id > 0 ? QJsonValue(double(id)) : QJsonValue(QJsonValue::Null); };
        const QJsonObject o{
            {u"states"_s, byState},
            {u"lastMessageId"_s, idOrNull(stats.lastMessageId)},
            {u"lastInboxId"_s, idOrNull(stats.lastInboxId)},
        };
        Response r;
        r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        answer(r);
    });
}

void Api::metricsPage(std::function<void(Response)> answer)
{
    QPointer<Api> self(this);
    queueTotals([self, answer = std::move(answer)](bool ok, const QMap<State, qint64>& states, const QueueStats& stats) {
        if (!self || !self->m_options.metrics)
            return answer(errorResponse(500, u"storeFailed", u"the daemon is stopping"_s));
        // A store that cannot be read still leaves the counters and the boxes
        // to be seen: the scrape succeeds and says so in ncsmsd_store_up.
        ScrapeLevels levels;
        levels.storeRead = ok;
        levels.states = states;
        if (ok && stats.oldestQueuedAt.isValid())
            levels.oldestQueuedAge =
                std::max<qint64>(0, stats.oldestQueuedAt.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
        for (const BoxStatus& b : self->m_boxes.boxes())
            levels.boxes.append(BoxGauge{b.name, b.up, b.parked, b.inFlight > 0});
        Response r;
        r.contentType = Metrics::contentType();
        r.body = self->m_options.metrics->exposition(levels);
        answer(std::move(r));
    });
}

}  // namespace gw::http
