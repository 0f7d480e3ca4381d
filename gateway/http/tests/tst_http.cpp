#include <http/HttpApi.h>

#include "HttpClient.h"

#include <boxes/BoxDirectory.h>
#include <store/Store.h>

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using gwtest::HttpClient;
using gwtest::Reply;
using gwtest::request;

namespace {

const QByteArray kAuth = "Authorization: Bearer token-one\r\n";
const QByteArray kAuth2 = "Authorization: Bearer second-token\r\n";
const QByteArray kJson = "Content-Type: application/json\r\n";

// Two boxes that never change: the API's view of them, and a record of what
// the API told them.
class FixedBoxes : public gw::BoxDirectory {
public:
    QList<gw::BoxStatus> list{
        {u"lobby"_s, u"127.0.0.2"_s, 1234, u"udp"_s, 2, u"up"_s, 1},
        {u"hall"_s, u"127.0.0.3"_s, 4321, u"tcp"_s, 1, u"parked"_s, 0},
    };
    QString choice = u"lobby"_s;
    int wakes = 0;
    QStringList queued;

    bool hasBox(const QString& name) const override
    {
        return std::any_of(list.cbegin(), list.cend(), [&](const gw::BoxStatus& b) { return b.name == name; });
    }
    QList<gw::BoxStatus> boxes() const override { return list; }
    QString chooseBox() const override { return choice; }
    void wake() override { ++wakes; }
    void queuedFor(const QString& box) override { queued << box; }
};

// The real store on SQLite in a folder of its own, and the API on a port the
// system picks.
struct Gateway {
    QTemporaryDir dir;
    gw::Store store;
    FixedBoxes boxes;
    std::unique_ptr<gw::HttpApi> api;

    bool start(qint64 maxQueued = 100'000, qint64 requestTimeoutMs = 10'000)
    {
        gw::StoreOptions so;
        so.database = u"sqlite:"_s + dir.filePath(u"gateway.db"_s);
        so.maxQueued = maxQueued;
        if (const auto why = store.open(so)) {
            qWarning() << "store:" << *why;
            return false;
        }
        gw::HttpOptions ho;
        ho.address = QHostAddress::LocalHost;
        ho.port = 0;
        ho.tokens = {"token-one", "second-token"};
        ho.requestTimeoutMs = requestTimeoutMs;
        api = std::make_unique<gw::HttpApi>(ho, store, boxes);
        if (const auto why = api->listen()) {
            qWarning() << "listen:" << *why;
            return false;
        }
        return true;
    }
    quint16 port() const { return api->port(); }
};

// Each exchange on a connection of its own, while the test's event loop runs
// the server: the client waits in a nested loop.
std::optional<Reply> ask(quint16 port, const QByteArray& bytes)
{
    HttpClient c(port);
    return c.exchange(bytes);
}

QByteArray post(const QByteArray& body, const QByteArray& extra = {})
{
    return request("POST", "/v1/messages", kAuth + kJson + extra, body);
}

}  // namespace

class TestHttpApi : public QObject {
    Q_OBJECT
    std::unique_ptr<Gateway> gw;

private slots:
    void init()
    {
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start());
    }
    void cleanup() { gw.reset(); }

    // The API's contract: one request, one answer, checked by status, error
    // code and the field it names.
    void contract_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("field");
        const QByteArray ok = R"({"to":"13900000000","text":"你好"})";
        QTest::newRow("post") << post(ok) << 202 << "" << "";
        QTest::newRow("post, second token") << request("POST", "/v1/messages", kAuth2 + kJson, ok) << 202 << "" << "";
        QTest::newRow("post, scheme in lower case")
            << request("POST", "/v1/messages", "Authorization: bearer token-one\r\n" + kJson, ok) << 202 << "" << "";
        QTest::newRow("post, all fields")
            << post(R"({"to":"1","text":"x","box":"hall","onUnknown":"retry","expiresAt":"2027-01-01T08:00:00+08:00"})")
            << 202 << "" << "";
        QTest::newRow("post, charset") << request("POST", "/v1/messages", kAuth + "Content-Type: application/json; charset=UTF-8\r\n", ok)
                                       << 202 << "" << "";
        QTest::newRow("to of 99") << post(R"({"to":")" + QByteArray(99, '1') + R"(","text":"x"})") << 202 << "" << "";
        QTest::newRow("no token") << request("POST", "/v1/messages", kJson, ok) << 401 << "unauthorized" << "";
        QTest::newRow("wrong token") << request("POST", "/v1/messages", "Authorization: Bearer token-onf\r\n" + kJson, ok)
                                     << 401 << "unauthorized" << "";
        QTest::newRow("token's prefix") << request("POST", "/v1/messages", "Authorization: Bearer token\r\n" + kJson, ok)
                                        << 401 << "unauthorized" << "";
        QTest::newRow("basic scheme") << request("POST", "/v1/messages", "Authorization: Basic dG9rZW4tb25l\r\n" + kJson, ok)
                                      << 401 << "unauthorized" << "";
        QTest::newRow("list without token") << request("GET", "/v1/messages") << 401 << "unauthorized" << "";
        QTest::newRow("text/plain") << request("POST", "/v1/messages", kAuth + "Content-Type: text/plain\r\n", ok)
                                    << 415 << "unsupportedMediaType" << "";
        QTest::newRow("no type") << request("POST", "/v1/messages", kAuth, ok) << 415 << "unsupportedMediaType" << "";
        QTest::newRow("latin-1") << request("POST", "/v1/messages", kAuth + "Content-Type: application/json; charset=latin1\r\n", ok)
                                 << 415 << "unsupportedMediaType" << "";
        QTest::newRow("not json") << post("{to:") << 400 << "badJson" << "";
        QTest::newRow("empty body") << post("") << 400 << "badJson" << "";
        QTest::newRow("array") << post("[1]") << 400 << "badJson" << "";
        QTest::newRow("bad utf-8") << post("{\"to\":\"1\",\"text\":\"\xff\xfe\"}") << 400 << "badJson" << "";
        QTest::newRow("no to") << post(R"({"text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("to a number") << post(R"({"to":139,"text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("empty to") << post(R"({"to":"","text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("to of 100") << post(R"({"to":")" + QByteArray(100, '1') + R"(","text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("to with LF") << post(R"({"to":"139\n1","text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("to with CR") << post(R"({"to":"139\r","text":"x"})") << 400 << "badField" << "to";
        QTest::newRow("no text") << post(R"({"to":"1"})") << 400 << "badField" << "text";
        QTest::newRow("empty text") << post(R"({"to":"1","text":""})") << 400 << "badField" << "text";
        QTest::newRow("text an object") << post(R"({"to":"1","text":{}})") << 400 << "badField" << "text";
        QTest::newRow("unknown box") << post(R"({"to":"1","text":"x","box":"attic"})") << 400 << "badField" << "box";
        QTest::newRow("box a number") << post(R"({"to":"1","text":"x","box":1})") << 400 << "badField" << "box";
        QTest::newRow("onUnknown") << post(R"({"to":"1","text":"x","onUnknown":"maybe"})") << 400 << "badField" << "onUnknown";
        QTest::newRow("expiresAt without zone") << post(R"({"to":"1","text":"x","expiresAt":"2027-01-01T00:00:00"})")
                                                << 400 << "badField" << "expiresAt";
        QTest::newRow("expiresAt a number") << post(R"({"to":"1","text":"x","expiresAt":1})") << 400 << "badField" << "expiresAt";
        QTest::newRow("unknown field") << post(R"({"to":"1","text":"x","onUnkown":"retry"})") << 400 << "badField" << "onUnkown";
        QTest::newRow("bad idempotency key") << post(ok, "Idempotency-Key: \xe4\xbd\xa0\r\n") << 400 << "badField"
                                             << "Idempotency-Key";
        QTest::newRow("body over 64 KiB") << post(R"({"to":"1","text":")" + QByteArray(65536, 'a') + R"("})")
                                          << 413 << "tooLarge" << "";
        QTest::newRow("no such message") << request("GET", "/v1/messages/999999", kAuth) << 404 << "notFound" << "";
        QTest::newRow("id not a number") << request("GET", "/v1/messages/abc", kAuth) << 404 << "notFound" << "";
        QTest::newRow("id zero") << request("GET", "/v1/messages/0", kAuth) << 404 << "notFound" << "";
        QTest::newRow("cancel none") << request("DELETE", "/v1/messages/999999", kAuth) << 404 << "notFound" << "";
        QTest::newRow("unknown path") << request("GET", "/v2/messages", kAuth) << 404 << "notFound" << "";
        QTest::newRow("unknown health") << request("GET", "/health/other") << 404 << "notFound" << "";
        QTest::newRow("put messages") << request("PUT", "/v1/messages", kAuth + kJson, ok) << 405 << "methodNotAllowed" << "";
        QTest::newRow("patch message") << request("PATCH", "/v1/messages/1", kAuth) << 405 << "methodNotAllowed" << "";
        QTest::newRow("post boxes") << request("POST", "/v1/boxes", kAuth + kJson, "{}") << 405 << "methodNotAllowed" << "";
        QTest::newRow("post inbox") << request("POST", "/v1/inbox", kAuth + kJson, "{}") << 405 << "methodNotAllowed" << "";
        QTest::newRow("post live") << request("POST", "/health/live", kJson, "{}") << 405 << "methodNotAllowed" << "";
        QTest::newRow("list") << request("GET", "/v1/messages?limit=5", kAuth) << 200 << "" << "";
        QTest::newRow("list, limit over 1000") << request("GET", "/v1/messages?limit=5000", kAuth) << 200 << "" << "";
        QTest::newRow("list, limit 0") << request("GET", "/v1/messages?limit=0", kAuth) << 400 << "badField" << "limit";
        QTest::newRow("list, limit text") << request("GET", "/v1/messages?limit=ten", kAuth) << 400 << "badField" << "limit";
        QTest::newRow("list, after -1") << request("GET", "/v1/messages?after=-1", kAuth) << 400 << "badField" << "after";
        QTest::newRow("list, bad state") << request("GET", "/v1/messages?state=done", kAuth) << 400 << "badField" << "state";
        QTest::newRow("list, unknown parameter") << request("GET", "/v1/messages?sate=sent", kAuth) << 400 << "badField" << "sate";
        QTest::newRow("list, twice") << request("GET", "/v1/messages?limit=1&limit=2", kAuth) << 400 << "badField" << "limit";
        QTest::newRow("inbox") << request("GET", "/v1/inbox?after=0&limit=10", kAuth) << 200 << "" << "";
        QTest::newRow("inbox, state") << request("GET", "/v1/inbox?state=sent", kAuth) << 400 << "badField" << "state";
        QTest::newRow("boxes") << request("GET", "/v1/boxes", kAuth) << 200 << "" << "";
        QTest::newRow("live") << request("GET", "/health/live") << 200 << "" << "";
        QTest::newRow("ready") << request("GET", "/health/ready") << 200 << "" << "";
        QTest::newRow("chunked body") << request("POST", "/v1/messages", kAuth + kJson + "Transfer-Encoding: chunked\r\n",
                                                 "5\r\n{}{}{\r\n0\r\n\r\n", false)
                                      << 411 << "lengthRequired" << "";
        QTest::newRow("bad request line") << QByteArray("GET /v1/boxes\r\n\r\n") << 400 << "badRequest" << "";
        QTest::newRow("huge header") << request("GET", "/v1/boxes", "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                        "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                        "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                        "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                        "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                        "X-Pad: " + QByteArray(3000, 'a') + "\r\n" + kAuth)
                                     << 431 << "headersTooLarge" << "";
    }
    void contract()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, field);
        const auto reply = ask(gw->port(), bytes);
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QVERIFY(reply->header("content-type").startsWith("application/json"));
        const QJsonObject body = reply->json();
        QVERIFY2(!body.isEmpty(), reply->body.constData());
        QCOMPARE(body.value(u"error").toString(), error);
        if (!error.isEmpty())
            QVERIFY(!body.value(u"message").toString().isEmpty());
        QCOMPARE(body.value(u"field").toString(), field);
        if (status == 401)
            QVERIFY(reply->header("www-authenticate").startsWith("Bearer"));
        if (status == 405)
            QVERIFY(!reply->header("allow").isEmpty());
        if (status == 202)
            QCOMPARE(reply->header("location"), "/v1/messages/" + QByteArray::number(body.value(u"id").toInteger()));
    }

    void acceptedMessageIsStoredAndTheBoxesTold()
    {
        const auto created = ask(gw->port(), post(R"({"to":"13900000000","text":"你好","expiresAt":"2027-01-01T08:00:00+08:00"})"));
        QVERIFY(created);
        QCOMPARE(created->status, 202);
        const QJsonObject m = created->json();
        QCOMPARE(m.value(u"to").toString(), u"13900000000"_s);
        QCOMPARE(m.value(u"text").toString(), u"你好"_s);
        QCOMPARE(m.value(u"state").toString(), u"queued"_s);
        QCOMPARE(m.value(u"attempts").toInt(-1), 0);
        QCOMPARE(m.value(u"onUnknown").toString(), u"fail"_s);
        QVERIFY(m.value(u"box").isNull());
        QCOMPARE(m.value(u"assignedBox").toString(), u"lobby"_s);
        QCOMPARE(m.value(u"expiresAt").toString(), u"2027-01-01T00:00:00.000Z"_s);
        QVERIFY(m.value(u"createdAt").toString().endsWith(u'Z'));
        // After the commit, not before: the box that was chosen hears of it.
        QCOMPARE(gw->boxes.queued, QStringList{u"lobby"_s});
        QVERIFY(gw->boxes.wakes >= 1);

        const auto read = ask(gw->port(), request("GET", created->header("location"), kAuth));
        QVERIFY(read);
        QCOMPARE(read->status, 200);
        const QJsonObject again = read->json();
        QCOMPARE(again.value(u"id"), m.value(u"id"));
        QCOMPARE(again.value(u"state").toString(), u"queued"_s);
        const QJsonArray history = again.value(u"history").toArray();
        QVERIFY(!history.isEmpty());
        QCOMPARE(history.first().toObject().value(u"state").toString(), u"queued"_s);
        QVERIFY(history.first().toObject().value(u"at").toString().endsWith(u'Z'));

        const auto pinned = ask(gw->port(), post(R"({"to":"1","text":"x","box":"hall"})"));
        QVERIFY(pinned);
        QCOMPARE(pinned->json().value(u"box").toString(), u"hall"_s);
        QCOMPARE(gw->boxes.queued, (QStringList{u"lobby"_s, u"hall"_s}));
    }

    void idempotencyKey()
    {
        const QByteArray key = "Idempotency-Key: order-4711\r\n";
        const auto first = ask(gw->port(), post(R"({"to":"1","text":"x"})", key));
        QVERIFY(first);
        QCOMPARE(first->status, 202);
        const int wakes = gw->boxes.wakes;
        // The same body, in other spacing and order: the same message, not a second.
        const auto same = ask(gw->port(), post(R"({ "text" : "x", "to" : "1" })", key));
        QVERIFY(same);
        QCOMPARE(same->status, 200);
        QCOMPARE(same->json().value(u"id"), first->json().value(u"id"));
        QCOMPARE(same->header("location"), first->header("location"));
        QCOMPARE(gw->boxes.wakes, wakes);
        const auto other = ask(gw->port(), post(R"({"to":"1","text":"y"})", key));
        QVERIFY(other);
        QCOMPARE(other->status, 409);
        QCOMPARE(other->json().value(u"error").toString(), u"conflict"_s);
        // Another key is another message.
        const auto fresh = ask(gw->port(), post(R"({"to":"1","text":"x"})", "Idempotency-Key: order-4712\r\n"));
        QVERIFY(fresh);
        QCOMPARE(fresh->status, 202);
        QVERIFY(fresh->json().value(u"id") != first->json().value(u"id"));
    }

    void cancel()
    {
        const auto created = ask(gw->port(), post(R"({"to":"1","text":"x"})"));
        QVERIFY(created);
        const QByteArray location = created->header("location");
        const auto cancelled = ask(gw->port(), request("DELETE", location, kAuth));
        QVERIFY(cancelled);
        QCOMPARE(cancelled->status, 200);
        QCOMPARE(cancelled->json().value(u"state").toString(), u"cancelled"_s);
        const auto again = ask(gw->port(), request("DELETE", location, kAuth));
        QVERIFY(again);
        QCOMPARE(again->status, 409);
        QCOMPARE(again->json().value(u"error").toString(), u"conflict"_s);
        const auto listed = ask(gw->port(), request("GET", "/v1/messages?state=cancelled", kAuth));
        QVERIFY(listed);
        const QJsonArray list = listed->json().value(u"messages").toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value(u"id"), created->json().value(u"id"));
    }

    void paging()
    {
        QList<qint64> created;
        HttpClient c(gw->port());
        for (int i = 0; i < 25; ++i) {
            const auto r = c.exchange(post(R"({"to":"1","text":"page"})"));
            QVERIFY(r);
            QCOMPARE(r->status, 202);
            created << r->json().value(u"id").toInteger();
        }
        QList<qint64> seen;
        QByteArray target = "/v1/messages?limit=10";
        for (int page = 0; page < 5; ++page) {
            const auto r = c.exchange(request("GET", target, kAuth));
            QVERIFY(r);
            QCOMPARE(r->status, 200);
            const QJsonObject o = r->json();
            const QJsonArray list = o.value(u"messages").toArray();
            QVERIFY(list.size() <= 10);
            for (const QJsonValue& v : list) {
                QVERIFY(!v.toObject().contains(u"history"));
                seen << v.toObject().value(u"id").toInteger();
            }
            if (o.value(u"next").isNull())
                break;
            target = "/v1/messages?limit=10&after=" + QByteArray::number(o.value(u"next").toInteger());
        }
        QCOMPARE(seen, created);
        const auto queued = c.exchange(request("GET", "/v1/messages?state=sent", kAuth));
        QVERIFY(queued);
        QCOMPARE(queued->json().value(u"messages").toArray().size(), 0);
    }

    void inbox()
    {
        for (int i = 0; i < 3; ++i) {
            gw::Incoming m;
            m.box = u"lobby"_s;
            m.from = u"1390000000%1"_s.arg(i);
            m.time = u"26/12/31,13:00:0%1+32"_s.arg(i);
            m.text = u"来信 %1"_s.arg(i);
            m.receivedAt = QDateTime::currentDateTimeUtc();
            bool stored = false;
            gw->store.storeIncoming(m, 0, [&](bool ok, bool, qint64) { stored = ok; });
            QTRY_VERIFY(stored);
        }
        const auto first = ask(gw->port(), request("GET", "/v1/inbox?limit=2", kAuth));
        QVERIFY(first);
        QCOMPARE(first->status, 200);
        const QJsonArray page = first->json().value(u"messages").toArray();
        QCOMPARE(page.size(), 2);
        const QJsonObject one = page.first().toObject();
        QCOMPARE(one.value(u"box").toString(), u"lobby"_s);
        QCOMPARE(one.value(u"from").toString(), u"13900000000"_s);
        QCOMPARE(one.value(u"time").toString(), u"26/12/31,13:00:00+32"_s);
        QCOMPARE(one.value(u"text").toString(), u"来信 0"_s);
        QVERIFY(one.value(u"receivedAt").toString().endsWith(u'Z'));
        const qint64 next = first->json().value(u"next").toInteger();
        const auto rest = ask(gw->port(), request("GET", "/v1/inbox?limit=2&after=" + QByteArray::number(next), kAuth));
        QVERIFY(rest);
        QCOMPARE(rest->json().value(u"messages").toArray().size(), 1);
        QVERIFY(rest->json().value(u"next").isNull());
    }

    void boxesWithTheirCounts()
    {
        QVERIFY(ask(gw->port(), post(R"({"to":"1","text":"x"})")));
        QVERIFY(ask(gw->port(), post(R"({"to":"1","text":"x","box":"hall"})")));
        QVERIFY(ask(gw->port(), post(R"({"to":"1","text":"x","box":"hall"})")));
        const auto r = ask(gw->port(), request("GET", "/v1/boxes", kAuth));
        QVERIFY(r);
        const QJsonArray boxes = r->json().value(u"boxes").toArray();
        QCOMPARE(boxes.size(), 2);
        const QJsonObject lobby = boxes[0].toObject();
        QCOMPARE(lobby.value(u"name").toString(), u"lobby"_s);
        QCOMPARE(lobby.value(u"address").toString(), u"127.0.0.2"_s);
        QCOMPARE(lobby.value(u"port").toInt(), 1234);
        QCOMPARE(lobby.value(u"transport").toString(), u"udp"_s);
        QCOMPARE(lobby.value(u"edition").toInt(), 2);
        QCOMPARE(lobby.value(u"state").toString(), u"up"_s);
        QCOMPARE(lobby.value(u"inFlight").toInt(), 1);
        QCOMPARE(lobby.value(u"waiting").toInt(), 1);
        QCOMPARE(lobby.value(u"sent").toInt(-1), 0);
        QVERIFY(lobby.value(u"lastReportAt").isNull());
        const QJsonObject hall = boxes[1].toObject();
        QCOMPARE(hall.value(u"state").toString(), u"parked"_s);
        QCOMPARE(hall.value(u"waiting").toInt(), 2);
        QCOMPARE(hall.value(u"edition").toInt(), 1);
    }

    void queueFull()
    {
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start(2));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ask(gw->port(), post(R"({"to":"1","text":"x"})"))->status, 202);
        const auto full = ask(gw->port(), post(R"({"to":"1","text":"x"})"));
        QVERIFY(full);
        QCOMPARE(full->status, 503);
        QCOMPARE(full->json().value(u"error").toString(), u"queueFull"_s);
    }

    // One connection, many requests: what wrk and any client library do.
    void keepAlive()
    {
        HttpClient c(gw->port());
        QVERIFY(c.connect());
        for (int i = 0; i < 50; ++i) {
            const auto r = c.exchange(i % 2 ? request("GET", "/v1/boxes", kAuth) : post(R"({"to":"1","text":"x"})"));
            QVERIFY(r);
            QCOMPARE(r->status, i % 2 ? 200 : 202);
            QVERIFY(r->header("connection").isEmpty());
        }
        QCOMPARE(c.socket().state(), QAbstractSocket::ConnectedState);
        // Asked to close: answered, then closed.
        const auto last = c.exchange(request("GET", "/health/live", "Connection: close\r\n"));
        QVERIFY(last);
        QCOMPARE(last->header("connection"), "close");
        QVERIFY(c.closedByServer());
    }

    // Several requests in one write: answered each, in the order asked, though
    // the first waits for a commit and the others do not.
    void pipelined()
    {
        HttpClient c(gw->port());
        QVERIFY(c.connect());
        c.send(post(R"({"to":"1","text":"first"})") + request("GET", "/health/live") + request("GET", "/v1/nowhere", kAuth)
               + post(R"({"to":"1","text":"second"})") + request("GET", "/v1/messages?limit=10", kAuth));
        QList<int> statuses;
        QList<Reply> replies;
        for (int i = 0; i < 5; ++i) {
            const auto r = c.read();
            QVERIFY2(r, qPrintable(u"answer %1 missing"_s.arg(i)));
            statuses << r->status;
            replies << *r;
        }
        QCOMPARE(statuses, (QList<int>{202, 200, 404, 202, 200}));
        QCOMPARE(replies[0].json().value(u"text").toString(), u"first"_s);
        QCOMPARE(replies[3].json().value(u"text").toString(), u"second"_s);
        QCOMPARE(replies[4].json().value(u"messages").toArray().size(), 2);
    }

    // Refused from the head alone: the body is never waited for.
    void tooLargeRefusedBeforeItsBody()
    {
        HttpClient c(gw->port());
        QVERIFY(c.connect());
        c.send("POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + kAuth + kJson + "Content-Length: 10000000\r\n\r\n{\"to\":");
        const auto r = c.read();
        QVERIFY(r);
        QCOMPARE(r->status, 413);
        QCOMPARE(r->header("connection"), "close");
        QVERIFY(c.closedByServer());
    }

    void slowClientTimedOut()
    {
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start(100'000, 400));
        HttpClient slow(gw->port());
        QVERIFY(slow.connect());
        slow.send("POST /v1/messages HTTP/1.1\r\nHost: x\r\n");
        QElapsedTimer t;
        t.start();
        // A byte now and then does not keep it alive: the whole request has its time.
        std::optional<Reply> r;
        while (!r && t.elapsed() < 5000) {
            slow.send("X");
            r = slow.read(100);
        }
        QVERIFY(r);
        QCOMPARE(r->status, 408);
        QVERIFY(slow.closedByServer());
        // Others are served meanwhile and after.
        QCOMPARE(ask(gw->port(), request("GET", "/health/live"))->status, 200);
    }

    // The client leaves before its message is committed: the message is still
    // taken (the store has it), the server neither writes to a dead socket nor
    // falls over, and serves the next client.
    void clientGoneBeforeTheAnswer()
    {
        for (int i = 0; i < 20; ++i) {
            HttpClient c(gw->port());
            QVERIFY(c.connect());
            c.send(post(R"({"to":"1","text":"gone"})"));
            c.socket().abort();
        }
        QTRY_COMPARE(gw->boxes.queued.size(), 20);
        const auto r = ask(gw->port(), request("GET", "/v1/messages?limit=100", kAuth));
        QVERIFY(r);
        QCOMPARE(r->json().value(u"messages").toArray().size(), 20);
    }

    // Noise of every kind, cut anywhere, then a good request on a fresh
    // connection is still answered.
    void hostileBytes()
    {
        QRandomGenerator rng(16);
        const QList<QByteArray> seeds{
            post(R"({"to":"1","text":"x"})"),
            request("GET", "/v1/messages?limit=%zz&after=%ff", kAuth),
            "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
            "\r\n\r\n\r\n\r\n",
            QByteArray(2000, '\0'),
        };
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes = seeds[rng.bounded(int(seeds.size()))];
            for (int flips = rng.bounded(8); flips > 0 && !bytes.isEmpty(); --flips)
                bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
            if (rng.bounded(2))
                bytes.truncate(rng.bounded(int(bytes.size()) + 1));
            HttpClient c(gw->port());
            QVERIFY(c.connect());
            c.send(bytes);
            c.read(20);
            if (rng.bounded(2))
                c.socket().abort();
        }
        QCOMPARE(ask(gw->port(), request("GET", "/v1/boxes", kAuth))->status, 200);
    }
};

QTEST_GUILESS_MAIN(TestHttpApi)
#include "tst_http.moc"
