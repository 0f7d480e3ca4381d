#include <http/HttpApi.h>

#include "ApiDocumentPaths.h"
#include "ContractTable.h"
#include "HttpClient.h"

#include <boxes/BoxDirectory.h>
#include <http/Api.h>
#include <metrics/Metrics.h>
#include <store/Store.h>

#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using gwtest::HttpClient;
using gwtest::Reply;
using gwtest::ask;
using gwtest::kAuth;
using gwtest::kJson;
using gwtest::post;
using gwtest::request;
using gwtest::statusOf;

namespace {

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
    gw::Metrics metrics;
    gw::Store store;
    FixedBoxes boxes;
    std::unique_ptr<gw::HttpApi> api;

    bool start(qint64 maxQueued = 100'000, qint64 requestTimeoutMs = 10'000,
               std::function<void(gw::HttpOptions&)> tweak = {})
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
        ho.metrics = &metrics;
        ho.name = u"site-a"_s;
        if (tweak)
            tweak(ho);
        api = std::make_unique<gw::HttpApi>(ho, store, boxes);
        if (const auto why = api->listen()) {
            qWarning() << "listen:" << *why;
            return false;
        }
        return true;
    }
    quint16 port() const { return api->port(); }
};

// Connections that never send a byte, each from a loopback address of its
// own choosing (bound before it connects), held as plain descriptors: a
// crowd of thousands costs the test nothing but the descriptors.
class SilentCrowd {
public:
    SilentCrowd() = default;
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;
    ~SilentCrowd()
    {
        for (const Member& m : m_members)
            ::close(m.fd);
    }

    // Opens `count` connections from 127.0.0.`host` in batches, letting the
    // server accept each batch before the next; false when one fails.
    bool open(int host, quint16 port, int count)
    {
        constexpr int kBatch = 100;
        for (int done = 0; done < count;) {
            const qsizetype first = m_members.size();
            for (const int end = qMin(count, done + kBatch); done < end; ++done) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return false;
                m_members.push_back({fd, host});
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(host));
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                    return false;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(port);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                    return false;
            }
            // Connected by the kernel, then taken by the server's event loop.
            const bool connected = QTest::qWaitFor([&] {
                for (qsizetype i = first; i < m_members.size(); ++i) {
                    pollfd p{m_members[i].fd, POLLOUT, 0};
                    if (::poll(&p, 1, 0) != 1)
                        return false;
                }
                return true;
            }, 10'000);
            if (!connected)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    // Those from 127.0.0.`host` (any: -1) that the server has not closed.
    int stillOpen(int host = -1) const
    {
        int open = 0;
        for (const Member& m : m_members) {
            if (host >= 0 && m.host != host)
                continue;
            pollfd p{m.fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 0)
                ++open;
        }
        return open;
    }

private:
    struct Member {
        int fd;
        int host;
    };
    std::vector<Member> m_members;
};

// The value of one sample of a scrape (name{labels} exactly as written), or nothing.
std::optional<double> sampleOf(const QByteArray& text, const QByteArray& series)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.sliced(series.size() + 1).toDouble();
    }
    return std::nullopt;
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
        gwtest::addContractRows();
    }
    void contract()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, field);
        gwtest::checkContractReply(ask(gw->port(), bytes), status, error, field);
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

    // Bodies that a careless or hostile client sends: what is refused, with
    // which code and field, and for what is taken, `to` as it is stored.
    void riskyBodies_data();
    void riskyBodies();

    void idempotencyKey() { gwtest::idempotencyKeyCase(gw->port()); }
    void cancel() { gwtest::cancelCase(gw->port()); }
    void paging() { gwtest::pagingCase(gw->port()); }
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
        // One daemon on its own queue: its own boxes, under its name.
        QCOMPARE(lobby.value(u"daemon").toString(), u"site-a"_s);
        QCOMPARE(boxes[1].toObject().value(u"daemon").toString(), u"site-a"_s);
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
        const QByteArray key = "Idempotency-Key: full-1\r\n";
        const auto first = ask(gw->port(), post(R"({"to":"1","text":"x"})", key));
        QCOMPARE(statusOf(first), 202);
        QCOMPARE(statusOf(ask(gw->port(), post(R"({"to":"1","text":"x"})"))), 202);
        const auto full = ask(gw->port(), post(R"({"to":"1","text":"x"})"));
        QVERIFY(full);
        QCOMPARE(full->status, 503);
        QCOMPARE(full->json().value(u"error").toString(), u"queueFull"_s);
        // A repeat of an accepted request is not a new message: answered as before.
        const auto repeat = ask(gw->port(), post(R"({"to":"1","text":"x"})", key));
        QVERIFY(repeat);
        QCOMPARE(repeat->status, 200);
        QCOMPARE(repeat->json().value(u"id"), first->json().value(u"id"));
        // A cancelled message no longer waits: there is room for one more.
        QCOMPARE(statusOf(ask(gw->port(), request("DELETE", first->header("location"), kAuth))), 200);
        QCOMPARE(statusOf(ask(gw->port(), post(R"({"to":"1","text":"x"})"))), 202);
        QCOMPARE(statusOf(ask(gw->port(), post(R"({"to":"1","text":"x"})"))), 503);
    }

    // The database file gone: ready says so, live does not, and a message is
    // refused with 500 rather than answered 202 without being stored.
    void storeThatCannotBeWritten()
    {
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s})
            QFile::remove(gw->dir.filePath(u"gateway.db"_s + suffix));
        const auto ready = ask(gw->port(), request("GET", "/health/ready"));
        QVERIFY(ready);
        QCOMPARE(ready->status, 503);
        QCOMPARE(ready->json().value(u"error").toString(), u"notReady"_s);
        QCOMPARE(statusOf(ask(gw->port(), request("GET", "/health/live"))), 200);
        const auto refused = ask(gw->port(), post(R"({"to":"1","text":"x"})"));
        QVERIFY(refused);
        QCOMPARE(refused->status, 500);
        QCOMPARE(refused->json().value(u"error").toString(), u"storeFailed"_s);
        QVERIFY(gw->boxes.queued.isEmpty());
    }

    // A client that asks before it sends its body (curl does, for large
    // ones) is told to go on, then answered; one whose body is over the limit
    // is refused at once and never told to go on.
    void expectContinue()
    {
        HttpClient c(gw->port());
        QVERIFY(c.connect());
        const QByteArray body = "{\"to\":\"1\",\"text\":\"" + QByteArray(2000, 'a') + "\"}";
        c.send("POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + kAuth + kJson + "Expect: 100-continue\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n");
        const auto goOn = c.read();
        QVERIFY(goOn);
        QCOMPARE(goOn->status, 100);
        c.send(body);
        const auto accepted = c.read();
        QVERIFY(accepted);
        QCOMPARE(accepted->status, 202);
        QCOMPARE(accepted->json().value(u"text").toString().size(), 2000);

        HttpClient big(gw->port());
        QVERIFY(big.connect());
        big.send("POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + kAuth + kJson
                 + "Expect: 100-continue\r\nContent-Length: 70000\r\n\r\n");
        const auto refused = big.read();
        QVERIFY(refused);
        QCOMPARE(refused->status, 413);
    }

    // Every category at debug, Qt HttpServer's too: no line holds a token.
    void noTokenInTheLog()
    {
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            lines << QString::fromLatin1(context.category ? context.category : "") + u' ' + text;
        });
        QLoggingCategory::setFilterRules(u"*.debug=true"_s);
        ask(gw->port(), post(R"({"to":"1","text":"x"})"));
        ask(gw->port(), request("GET", "/v1/messages?limit=1", "Authorization: Bearer token-onf\r\n"));
        ask(gw->port(), request("GET", "/v1/boxes", kAuth));
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(u"token-one"_s), qPrintable(line));
            QVERIFY2(!line.contains(u"token-onf"_s), qPrintable(line));
        }
    }

    void keepAlive() { gwtest::keepAliveCase(gw->port()); }
    void pipelined() { gwtest::pipelinedCase(gw->port()); }
    void tooLargeRefusedBeforeItsBody() { gwtest::tooLargeRefusedBeforeItsBodyCase(gw->port()); }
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
        QCOMPARE(statusOf(ask(gw->port(), request("GET", "/health/live"))), 200);
    }

    // Past a limit of connections a newcomer is served, and the connection
    // idle longest goes: of the newcomer's own address when that address
    // has its share, else of all. One kept open with nothing to do is closed
    // after the idle time.
    void connectionLimits()
    {
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start(100'000, 10'000, [](gw::HttpOptions& o) {
            o.maxConnections = 3;
            o.maxConnectionsPerClient = 2;
            o.idleTimeoutMs = 600;
        }));
        const QHostAddress one(u"127.0.0.1"_s), two(u"127.0.0.2"_s), three(u"127.0.0.3"_s);
        std::vector<std::unique_ptr<HttpClient>> held;
        for (const QHostAddress& from : {one, one, two}) {
            held.push_back(std::make_unique<HttpClient>(gw->port(), from));
            QCOMPARE(statusOf(held.back()->exchange(request("GET", "/health/live"))), 200);
        }
        // A third from 127.0.0.1: that address's older one goes.
        HttpClient sameAddress(gw->port(), one);
        QCOMPARE(statusOf(sameAddress.exchange(request("GET", "/health/live"))), 200);
        QVERIFY(held[0]->closedByServer());
        QCOMPARE(held[1]->socket().state(), QAbstractSocket::ConnectedState);
        QCOMPARE(held[2]->socket().state(), QAbstractSocket::ConnectedState);
        // A fourth in all: the one idle longest of all goes.
        HttpClient otherAddress(gw->port(), three);
        QCOMPARE(statusOf(otherAddress.exchange(request("GET", "/health/live"))), 200);
        QVERIFY(held[1]->closedByServer());
        QCOMPARE(held[2]->socket().state(), QAbstractSocket::ConnectedState);
        QCOMPARE(sameAddress.socket().state(), QAbstractSocket::ConnectedState);
        // The idle ones go, and their places are free again.
        for (HttpClient* c : {held[2].get(), &sameAddress, &otherAddress})
            QVERIFY(c->closedByServer(3000));
        QTRY_VERIFY([&] {
            const auto r = ask(gw->port(), request("GET", "/health/live"));
            return r && r->status == 200;
        }());
    }

    // A new connection owes its first request within the request's time,
    // not the idle time; one that was served has the idle time.
    void firstRequestHasTheRequestTime_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");  // 0: no answer
        QTest::addColumn<bool>("closes");
        QTest::newRow("silent") << QByteArray() << 0 << true;
        QTest::newRow("blank lines only") << QByteArray("\r\n\r\n") << 408 << true;
        QTest::newRow("half a request line") << QByteArray("GET /hea") << 408 << true;
        QTest::newRow("served") << request("GET", "/health/live") << 200 << false;
    }
    void firstRequestHasTheRequestTime()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(bool, closes);
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start(100'000, 300, [](gw::HttpOptions& o) { o.idleTimeoutMs = 60'000; }));
        HttpClient c(gw->port());
        QVERIFY(c.connect());
        if (!bytes.isEmpty())
            c.send(bytes);
        const auto r = c.read(3000);
        if (status == 0)
            QVERIFY(!r);
        else
            QCOMPARE(statusOf(r), status);
        // Several times the request's time, far below the idle time.
        QCOMPARE(c.closedByServer(closes ? 3000 : 1500), closes);
    }

    // Blank lines between requests are no request: they keep neither a
    // kept-alive connection nor a first request from their time.
    void blankLinesKeepNothingOpen()
    {
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start(100'000, 10'000, [](gw::HttpOptions& o) { o.idleTimeoutMs = 400; }));
        HttpClient c(gw->port());
        QCOMPARE(statusOf(c.exchange(request("GET", "/health/live"))), 200);
        QElapsedTimer t;
        t.start();
        while (c.socket().state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
            c.send("\r\n");
            (void)c.closedByServer(100);
        }
        QVERIFY(c.closedByServer(0));
    }

    // Thousands of connections that never send a byte, from one address and
    // from others, past both limits: a client with a token, from the crowded
    // address or another, is still answered within a second, the health
    // checks and the status page too; the crowd keeps at most its share.
    // A second crowd after the first changes nothing.
    void silentCrowdKeepsNobodyOut()
    {
        constexpr rlim_t kFiles = 8192;
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_cur < kFiles) {
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kFiles)
                QSKIP("needs 8192 open files");
            limit.rlim_cur = kFiles;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        gw = std::make_unique<Gateway>();
        QVERIFY(gw->start());  // 1,024 connections, 64 from one address
        const quint16 port = gw->port();
        constexpr int kCrowded = 1;  // 127.0.0.1, where the clients below come from too
        const auto clientsServed = [port](int round) {
            const QList<std::pair<QHostAddress, QByteArray>> asks{
                {QHostAddress(u"127.0.0.1"_s), request("GET", "/v1/boxes", kAuth)},
                {QHostAddress(u"127.0.0.1"_s), request("GET", "/health/ready")},
                {QHostAddress(u"127.0.0.1"_s), request("GET", "/")},
                {QHostAddress(u"127.0.0.200"_s), request("GET", "/v1/boxes", kAuth)},
            };
            for (const auto& [from, bytes] : asks) {
                QElapsedTimer t;
                t.start();
                HttpClient c(port, from);
                const int status = statusOf(c.exchange(bytes, 1000));
                if (status != 200 || t.elapsed() > 1000) {
                    qWarning().noquote() << "round" << round << "from" << from.toString() << bytes.split('\r').first()
                                         << "status" << status << "after" << t.elapsed() << "ms";
                    return false;
                }
            }
            return true;
        };
        SilentCrowd crowd;
        for (int host = 10; host < 30; ++host)
            QVERIFY(crowd.open(host, port, 50));
        QVERIFY(crowd.open(kCrowded, port, 2000));
        QVERIFY(clientsServed(1));
        QTRY_VERIFY(crowd.stillOpen(kCrowded) <= 64);
        QTRY_VERIFY(crowd.stillOpen() <= 1024);

        SilentCrowd again;
        QVERIFY(again.open(kCrowded, port, 1000));
        for (int host = 30; host < 40; ++host)
            QVERIFY(again.open(host, port, 50));
        QVERIFY(clientsServed(2));
        QTRY_VERIFY(crowd.stillOpen() + again.stillOpen() <= 1024);
    }

    // Out of file descriptors, the listener closes the connection idle
    // longest and accepts again, instead of giving up accepting for good.
    void outOfDescriptorsStillAccepts()
    {
        SilentCrowd crowd;
        QVERIFY(crowd.open(1, gw->port(), 5));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(gw->port());
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // made while some are left
        QVERIFY(client >= 0);
        // No descriptor left: the lowest free number is at the limit.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit none = saved;
        none.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const QByteArray ask = request("GET", "/health/live", "Connection: close\r\n");
        const bool sent = connected && ::send(client, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL) == ask.size();
        QByteArray answer;
        if (sent) {
            (void)QTest::qWaitFor([&] {
                char buffer[4096];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    answer.append(buffer, n);
                return n == 0 || answer.contains("\r\n\r\n{");
            }, 5000);
        }
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ::close(client);
        QVERIFY(connected && sent);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
        QVERIFY(crowd.stillOpen() < 5);
    }

    // A valid request followed by a refused one, in one write.
    void refusedBehind_data() { gwtest::addRefusedBehindRows(); }
    void refusedBehind()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, answers);
        gwtest::refusedBehindCase(gw->port(), bytes, answers);
    }

    void head_data() { gwtest::addHeadRows(); }
    void head()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        gwtest::headCase(gw->port(), target, headers);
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
    void metricsAccess_data();
    void metricsAccess();
    void metricsCountRequestsByRoute();
    void metricsOfTheQueueAndBoxes();
    void apiDocumentServed();
    void apiDocumentNamesEveryRoute();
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
        QCOMPARE(statusOf(ask(gw->port(), request("GET", "/v1/boxes", kAuth))), 200);
    }
};

void TestHttpApi::riskyBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("to");  // 202: as stored
    const auto number = [](const QByteArray& to) { return R"({"to":")" + to + R"(","text":"x"})"; };
    QTest::newRow("to grouped") << number("+86 139-0000 0000") << 202 << "" << "" << "+8613900000000";
    QTest::newRow("to of 20 after +") << number("+" + QByteArray(20, '9')) << 202 << "" << "" << u"+"_s + QString(20, u'9');
    QTest::newRow("to with letters") << number("139abc") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to a word") << number("mother") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to with a tab") << number(R"(139\t0000)") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to with NUL") << number(R"(139\u00000000)") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to in Chinese") << number("一三九") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to of full-width digits") << number("１３９") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to of spaces") << number("   ") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to a + alone") << number("+") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to with + inside") << number("86+139") << 400 << "badNumber" << "to" << "";
    QTest::newRow("to of 21 after +") << number("+" + QByteArray(21, '9')) << 400 << "badNumber" << "to" << "";

    // Half a surrogate pair stands for no character: refused wherever it is,
    // before any field is read.
    const auto text = [](const QByteArray& t) { return R"({"to":"1","text":")" + t + R"("})"; };
    QTest::newRow("lone high surrogate") << text(R"(\ud800)") << 400 << "badJson" << "" << "";
    QTest::newRow("lone low surrogate") << text(R"(\udc00)") << 400 << "badJson" << "" << "";
    QTest::newRow("high surrogate, then a letter") << text(R"(\ud800x)") << 400 << "badJson" << "" << "";
    QTest::newRow("high surrogate, then an escape") << text(R"(\ud800\u0041)") << 400 << "badJson" << "" << "";
    QTest::newRow("high surrogate, then a pair") << text(R"(\uD800\uD83D\uDE00)") << 400 << "badJson" << "" << "";
    QTest::newRow("low surrogate, then high") << text(R"(\udc00\ud800)") << 400 << "badJson" << "" << "";
    QTest::newRow("high surrogate, then a raw character")
        << text(R"(\ud83d)" "\xf0\x9f\x98\x80") << 400 << "badJson" << "" << "";
    QTest::newRow("lone surrogate in to") << number(R"(\ud800)") << 400 << "badJson" << "" << "";
    QTest::newRow("lone surrogate in a key") << QByteArray(R"({"\udbff":1,"to":"1","text":"x"})") << 400 << "badJson"
                                             << "" << "";
    QTest::newRow("lone surrogate deep in an unknown field")
        << QByteArray(R"({"to":"1","text":"x","note":[{"a":"\udfff"}]})") << 400 << "badJson" << "" << "";
    QTest::newRow("surrogate pair") << text(R"(\ud83d\ude00)") << 202 << "" << "" << "1";
    QTest::newRow("surrogate pair in upper case") << text(R"(\uD83D\uDE00)") << 202 << "" << "" << "1";
    QTest::newRow("escaped backslash, then ud800") << text(R"(\\ud800)") << 202 << "" << "" << "1";
    QTest::newRow("escaped quote, then a pair") << text(R"(\"\ud83d\ude00\")") << 202 << "" << "" << "1";
    // JSON wants a control character inside a string escaped.
    QTest::newRow("raw tab in text") << text("a\tb") << 400 << "badJson" << "" << "";
    QTest::newRow("raw line feed in text") << text("a\nb") << 400 << "badJson" << "" << "";
    QTest::newRow("raw NUL in text") << text("a" + QByteArray(1, '\0') + "b") << 400 << "badJson" << "" << "";
    QTest::newRow("raw 0x1f in text") << text("a\x1f") << 400 << "badJson" << "" << "";
    QTest::newRow("raw control character in a key") << QByteArray("{\"to\x01\":1,\"to\":\"1\",\"text\":\"x\"}") << 400
                                                    << "badJson" << "" << "";
    QTest::newRow("escaped control characters") << text(R"(\t\n\u0001\u001f)") << 202 << "" << "" << "1";
    // What a store cannot keep as given is refused, not changed.
    QTest::newRow("escaped NUL in text") << text(R"(a\u0000b)") << 400 << "badField" << "text" << "";
    QTest::newRow("U+FFFE in text") << text(R"(\ufffe)") << 400 << "badField" << "text" << "";
    QTest::newRow("U+FFFF in text") << text("a\xef\xbf\xbf") << 400 << "badField" << "text" << "";
    QTest::newRow("leading byte-order mark") << text("\xef\xbb\xbfhi") << 202 << "" << "" << "1";
    QTest::newRow("DEL in text") << text("a\x7f") << 202 << "" << "" << "1";
    QTest::newRow("tab and line feed between the tokens") << QByteArray("{\t\"to\":\"1\",\n\"text\":\"x\"\r\n}") << 202
                                                          << "" << "" << "1";
}

void TestHttpApi::riskyBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, field);
    QFETCH(QString, to);
    const auto r = ask(gw->port(), post(body));
    gwtest::checkContractReply(r, status, error, field);
    if (status != 202) {
        QVERIFY(gw->boxes.queued.isEmpty());
        return;
    }
    QCOMPARE(r->json().value(u"to").toString(), to);
    const auto stored = ask(gw->port(), request("GET", r->header("location"), kAuth));
    QVERIFY(stored);
    QCOMPARE(stored->json().value(u"to").toString(), to);
    // The text as stored is the text the answer echoed.
    QCOMPARE(stored->json().value(u"text").toString(), r->json().value(u"text").toString());
}

// GET /metrics: a token unless [http] openMetrics; only GET.
void TestHttpApi::metricsAccess_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    QTest::newRow("token") << false << "GET"_ba << QByteArray(kAuth) << 200;
    QTest::newRow("no token") << false << "GET"_ba << QByteArray() << 401;
    QTest::newRow("wrong token") << false << "GET"_ba << "Authorization: Bearer nope\r\n"_ba << 401;
    QTest::newRow("open, no token") << true << "GET"_ba << QByteArray() << 200;
    QTest::newRow("open, any token") << true << "GET"_ba << "Authorization: Bearer nope\r\n"_ba << 200;
    QTest::newRow("post") << false << "POST"_ba << QByteArray(kAuth) << 405;
    // Opening the metrics opens nothing else.
    QTest::newRow("open, POST without a token") << true << "POST"_ba << QByteArray() << 405;
}

void TestHttpApi::metricsAccess()
{
    QFETCH(bool, open);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    gw = std::make_unique<Gateway>();
    QVERIFY(gw->start(100'000, 10'000, [open](gw::HttpOptions& o) { o.openMetrics = open; }));
    const auto r = ask(gw->port(), request(method, "/metrics", headers));
    QVERIFY(r);
    QCOMPARE(r->status, status);
    if (status == 200) {
        QCOMPARE(r->header("content-type"), gw::Metrics::contentType());
        QVERIFY(r->body.contains("# TYPE ncsmsd_messages gauge"));
    }
    if (open) {
        const auto other = ask(gw->port(), request("GET", "/v1/stats"));
        QVERIFY(other);
        QCOMPARE(other->status, 401);
    }
}

// Requests are counted by the route's template and status: ids and made-up
// paths do not make a series each.
void TestHttpApi::metricsCountRequestsByRoute()
{
    const auto created = ask(gw->port(), post(R"({"to":"1","text":"x"})"));
    QVERIFY(created);
    const QByteArray id = QByteArray::number(created->json().value(u"id").toInteger());
    for (const QByteArray& target : {"/v1/messages/" + id, "/v1/messages/" + id, "/v1/messages/987654"_ba,
                                     "/v1/messages/abc"_ba, "/v1/nothing"_ba, "/v1/nothing/else"_ba})
        QVERIFY(ask(gw->port(), request("GET", target, kAuth)));
    QVERIFY(ask(gw->port(), request("GET", "/v1/boxes")));  // no token
    QVERIFY(ask(gw->port(), request("GET", "/health/live")));
    // Refused from its head, before any route is read.
    QVERIFY(ask(gw->port(), request("POST", "/v1/messages", kAuth + kJson + "Content-Length: 99999999\r\n"_ba, {}, false)));
    const auto r = ask(gw->port(), request("GET", "/metrics", kAuth));
    QVERIFY(r);
    const QByteArray& text = r->body;
    struct Row {
        QByteArray series;
        double value;
    };
    const Row rows[] = {
        {R"(ncsmsd_http_requests_total{method="POST",route="/v1/messages",status="202"})", 1},
        {R"(ncsmsd_http_requests_total{method="GET",route="/v1/messages/{id}",status="200"})", 2},
        {R"(ncsmsd_http_requests_total{method="GET",route="/v1/messages/{id}",status="404"})", 1},
        {R"(ncsmsd_http_requests_total{method="GET",route="other",status="404"})", 3},
        {R"(ncsmsd_http_requests_total{method="GET",route="/v1/boxes",status="401"})", 1},
        {R"(ncsmsd_http_requests_total{method="GET",route="/health/live",status="200"})", 1},
        {R"(ncsmsd_http_requests_total{method="other",route="refused",status="413"})", 1},
    };
    for (const Row& row : rows) {
        const auto seen = sampleOf(text, row.series);
        QVERIFY2(seen, (row.series + " is not in:\n" + text).constData());
        QCOMPARE(*seen, row.value);
    }
    QVERIFY2(!text.contains("987654") && !text.contains("/abc") && !text.contains("/v1/nothing"), text.constData());
}

// The queue by state from the store's counts, the age of the oldest queued
// message, and the boxes as the dispatcher sees them.
void TestHttpApi::metricsOfTheQueueAndBoxes()
{
    gw->boxes.list[0].up = true;
    gw->boxes.list[1].up = true;
    gw->boxes.list[1].parked = true;
    const auto empty = ask(gw->port(), request("GET", "/metrics", kAuth));
    QVERIFY(empty);
    QCOMPARE(sampleOf(empty->body, "ncsmsd_oldest_queued_age_seconds"), std::optional<double>(0));
    QCOMPARE(sampleOf(empty->body, R"(ncsmsd_messages{state="queued"})"), std::optional<double>(0));

    QVERIFY(ask(gw->port(), post(R"({"to":"1","text":"first"})")));
    QTest::qWait(300);
    const auto second = ask(gw->port(), post(R"({"to":"1","text":"second"})"));
    QVERIFY(second);
    const auto cancelled = ask(gw->port(), request("DELETE", second->header("location"), kAuth));
    QVERIFY(cancelled);
    QCOMPARE(cancelled->status, 200);
    QVERIFY(ask(gw->port(), post(R"({"to":"1","text":"third"})")));

    const auto r = ask(gw->port(), request("GET", "/metrics", kAuth));
    QVERIFY(r);
    const QByteArray& text = r->body;
    QCOMPARE(sampleOf(text, R"(ncsmsd_messages{state="queued"})"), std::optional<double>(2));
    QCOMPARE(sampleOf(text, R"(ncsmsd_messages{state="cancelled"})"), std::optional<double>(1));
    QCOMPARE(sampleOf(text, R"(ncsmsd_messages{state="sent"})"), std::optional<double>(0));
    QCOMPARE(sampleOf(text, "ncsmsd_store_up"), std::optional<double>(1));
    // The first message's age, not the newest one's.
    const auto age = sampleOf(text, "ncsmsd_oldest_queued_age_seconds");
    QVERIFY(age);
    QVERIFY2(*age >= 0.3 && *age < 30, qPrintable(QString::number(*age)));
    QCOMPARE(sampleOf(text, R"(ncsmsd_box_up{box="lobby"})"), std::optional<double>(1));
    QCOMPARE(sampleOf(text, R"(ncsmsd_box_in_flight{box="lobby"})"), std::optional<double>(1));
    QCOMPARE(sampleOf(text, R"(ncsmsd_box_parked{box="hall"})"), std::optional<double>(1));
    QCOMPARE(sampleOf(text, R"(ncsmsd_box_in_flight{box="hall"})"), std::optional<double>(0));
}

// GET /v1/openapi.yaml: the document that the package installs, as the
// program carries it, to anyone; only GET.
void TestHttpApi::apiDocumentServed()
{
    QFile packaged(QStringLiteral(NC_API_DOCUMENT));
    QVERIFY2(packaged.open(QIODevice::ReadOnly), NC_API_DOCUMENT);
    const QByteArray expected = packaged.readAll();
    for (const QByteArray& headers : {QByteArray(), QByteArray(kAuth), "Authorization: Bearer nope\r\n"_ba}) {
        const auto r = ask(gw->port(), request("GET", "/v1/openapi.yaml", headers));
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->header("content-type"), "application/yaml");
        QVERIFY(r->body == expected);
    }
    const auto posted = ask(gw->port(), request("POST", "/v1/openapi.yaml", kJson, "{}"));
    QVERIFY(posted);
    QCOMPARE(posted->status, 405);
    QCOMPARE(posted->header("allow"), "GET, HEAD");
}

// The document and the routes the API serves are the same set: a route
// added without its description, or a path described that nothing serves,
// fails here. The status page's files are counted under "/", as routeOf()
// counts them.
void TestHttpApi::apiDocumentNamesEveryRoute()
{
    QFile resource(u":/ncsmsd/openapi.yaml"_s);
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const auto operations = gwtest::documentOperations(resource.readAll());
    QVERIFY(!operations.isEmpty());
    QSet<QString> described;
    for (const auto& op : operations) {
        // An id is a number, a file of the page a name with its kind.
        const QString concrete = gwtest::instantiate(op.path, op.path.startsWith(u"/static/") ? u"status.css"_s : u"7"_s);
        const QString route = gw::http::routeOf(concrete).toString();
        QVERIFY2(route != u"other", qPrintable(op.path + u" is described but no route serves it"_s));
        if (op.path != u"/" && !op.path.startsWith(u"/static/"))
            QCOMPARE(route, op.path);
        described.insert(route);
    }
    QSet<QString> served;
    for (QStringView route : gw::http::routeTemplates())
        served.insert(route.toString());
    QCOMPARE(served - described, QSet<QString>());
    QCOMPARE(described - served, QSet<QString>());
}

QTEST_GUILESS_MAIN(TestHttpApi)
#include "tst_http.moc"
