#include <http/Api.h>

#include <core/Message.h>
#include <store/Store.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <utility>

// GET /v1/stats: the queue by state, for the status page and for anyone who
// would otherwise page through every message to count them.
namespace gw::http {

using namespace Qt::StringLiterals;

void Api::stats(std::function<void(Response)> answer)
{
    m_statsCache.waiting.append(std::move(answer));
    if (m_statsCache.waiting.size() > 1)
        return;  // a count is under way; its answer is this one's too
    QPointer<Api> self(this);
    const qint64 from = m_statsCache.settledBelow;
    m_store.stats(from, [self, from](bool ok, QueueStats stats) {
        if (!self)
            return;
        StatsCache& cache = self->m_statsCache;
        const QList<std::function<void(Response)>> waiting = std::exchange(cache.waiting, {});
        if (!ok) {
            for (const auto& answer : waiting)
                answer(errorResponse(500, u"storeFailed", u"the store could not be read or written"_s));
            return;
        }
        if (from == cache.settledBelow) {
            for (auto it = stats.newlySettled.cbegin(); it != stats.newlySettled.cend(); ++it)
                cache.settled[it.key()] += it.value();
            cache.settledBelow = stats.settledBelow;
        }
        // Every state is named, with 0 for none, so that a reader need not
        // know which states exist to tell "none" from "not counted".
        QJsonObject states;
        for (State s : {State::Queued, State::Sending, State::Sent, State::Failed, State::Unknown, State::Expired,
                        State::Cancelled})
            states.insert(stateName(s).toString(), double(cache.settled.value(s, 0) + stats.unsettled.value(s, 0)));
        auto idOrNull = [](qint64 id) { return id > 0 ? QJsonValue(double(id)) : QJsonValue(QJsonValue::Null); };
        const QJsonObject o{
            {u"states"_s, states},
            {u"lastMessageId"_s, idOrNull(stats.lastMessageId)},
            {u"lastInboxId"_s, idOrNull(stats.lastInboxId)},
        };
        Response r;
        r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        for (const auto& answer : waiting)
            answer(r);
    });
}

}  // namespace gw::http
