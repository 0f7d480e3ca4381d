#include <http/Api.h>

#include <core/Message.h>
#include <store/Store.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

// GET /v1/stats: the queue by state, for the status page and for anyone who
// would otherwise page through every message to count them.
namespace gw::http {

using namespace Qt::StringLiterals;

void Api::stats(std::function<void(Response)> answer)
{
    m_store.stats([answer = std::move(answer)](bool ok, QueueStats stats) {
        if (!ok)
            return answer(errorResponse(500, u"storeFailed", u"the store could not be read or written"_s));
        // Every state is named, with 0 for none, so that a reader need not
        // know which states exist to tell "none" from "not counted".
        QJsonObject states;
        for (State s : {State::Queued, State::Sending, State::Sent, State::Failed, State::Unknown, State::Expired,
                        State::Cancelled})
            states.insert(stateName(s).toString(), double(stats.byState.value(s, 0)));
        auto idOrNull = [](qint64 id) { return id > 0 ? QJsonValue(double(id)) : QJsonValue(QJsonValue::Null); };
        const QJsonObject o{
            {u"states"_s, states},
            {u"lastMessageId"_s, idOrNull(stats.lastMessageId)},
            {u"lastInboxId"_s, idOrNull(stats.lastInboxId)},
        };
        Response r;
        r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        answer(std::move(r));
    });
}

}  // namespace gw::http
