#include <store/Database.h>
#include <store/Migrations.h>
#include <store/Queue.h>
#include <store/Statements.h>
#include <store/Store.h>

#include "PgCluster.h"
#include "StoreClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace gw;
using namespace Qt::StringLiterals;
using gw::test::StoreClient;

namespace {

// How long a test waits for thousands of requests to be answered: the bound
// of a hang, not a speed goal, so it holds under the sanitizers on a busy
// machine too.
constexpr int kBulkWaitMs = 120'000;

QStringList sl(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

StoreOptions optionsOf(const QString& database, qint64 maxQueued)
{
    StoreOptions o;
    o.database = database;
    o.maxQueued = maxQueued;
    return o;
}

QStringList states(const Message& m)
{
    QStringList out;
    for (const HistoryEntry& h : m.history)
        out << stateName(h.state).toString();
    return out;
}

QList<qint64> ids(const QList<Message>& messages)
{
    QList<qint64> out;
    for (const Message& m : messages)
        out << m.id;
    return out;
}

// Every test runs against the store named by NC_STORE_BACKEND: SQLite (the
// default) or "postgresql", a private server of the test's own.
bool onPostgres()
{
    static const bool pg = qEnvironmentVariable("NC_STORE_BACKEND") == u"postgresql";
    return pg;
}

// In each test class's init(): a PostgreSQL run whose server cannot start is
// skipped with the reason, rather than failed.
void requireBackend()
{
    if (onPostgres() && !gw::test::PgCluster::shared().isUp())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the test: ")
                         + gw::test::PgCluster::shared().whyNot()));
}

#define SQLITE_ONLY(why)                                                                           \
    do {                                                                                           \
        if (onPostgres())                                                                          \
            QSKIP("SQLite's alone: " why);                                                         \
    } while (false)

// A store in a place of its own, opened again as a restarted daemon would:
// a file in a temporary folder, or a fresh database of the test's server.
struct StoreFile {
    QTemporaryDir dir;
    QString pg;  // the PostgreSQL database's keywords
    StoreFile()
    {
        if (onPostgres())
            pg = gw::test::PgCluster::shared().createDatabase().value_or(QString());
    }
    QString path() const { return dir.filePath(QStringLiteral("ncsmsd.db")); }
    QString database() const { return onPostgres() ? pg : QStringLiteral("sqlite:") + path(); }
    StoreOptions options(qint64 maxQueued = 1'000'000) const
    {
        StoreOptions o;
        o.database = database();
        o.maxQueued = maxQueued;
        o.busyTimeout = std::chrono::milliseconds(200);
        return o;
    }
    std::unique_ptr<Store> open(qint64 maxQueued = 1'000'000) const
    {
        auto store = std::make_unique<Store>();
        const auto error = store->open(options(maxQueued));
        if (error)
            qWarning().noquote() << *error;
        return error ? nullptr : std::move(store);
    }
};

// A second connection on the same database, as an operator's sqlite3 or
// psql would be.
class Peek {
public:
    explicit Peek(const StoreFile& f) : m_name(QStringLiteral("peek.%1").arg(quintptr(this)))
    {
        if (onPostgres()) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            db.setConnectOptions(f.pg);
            db.open();
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(f.path());
            db.open();
        }
    }
    ~Peek()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QVariant value(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }
    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql);
    }
    // From now on the database refuses every row written to `table` whose
    // `column` is 'poison', as a statement fails for one request alone.
    bool refusePoison(const QString& table, const QString& column)
    {
        if (onPostgres()) {
            return exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN"
                                       " IF NEW.%1 = 'poison' THEN RAISE EXCEPTION 'refused'; END IF;"
                                       " RETURN NEW; END $$ LANGUAGE plpgsql")
                            .arg(column))
                   && exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1"
                                          " FOR EACH ROW EXECUTE FUNCTION refuse()")
                               .arg(table));
        }
        return exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1"
                                   " WHEN NEW.%2 = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(table, column));
    }

private:
    QString m_name;
};

NewMessage keyed(const QString& text, const QString& key, const QByteArray& hash)
{
    NewMessage m;
    m.to = QStringLiteral("13900000000");
    m.text = text;
    m.idempotencyKey = key;
    m.requestHash = hash;
    return m;
}

}  // namespace

// Intake: what a message is when accepted, the repeat of an idempotency key,
// and the bound on the queue.
class TestEnqueue : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    // Texts that a store may change on the way in or out: a byte-order mark
    // at the start (SQLite takes one in UTF-16 as the text's byte order, and
    // a reversed one would turn every character round), elsewhere, or alone;
    // characters beyond the first plane. Each is read back as it was given,
    // as a message's text and as an incoming message's.
    void textsKeptExactly_data()
    {
        QTest::addColumn<QString>("text");
        const QString bom(QChar(0xFEFF));
        const QString smiley = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("leading mark") << bom + QStringLiteral("hello");
        QTest::newRow("two leading marks") << bom + bom + QStringLiteral("hello");
        QTest::newRow("trailing mark") << QStringLiteral("hello") + bom;
        QTest::newRow("mark alone") << bom;
        QTest::newRow("Chinese after a mark") << bom + QStringLiteral("你好");
        QTest::newRow("beyond the first plane") << smiley + QChar(u' ') + QString::fromUcs4(U"\U00020000");
        QTest::newRow("mark before a pair") << bom + smiley;
    }
    void textsKeptExactly()
    {
        QFETCH(QString, text);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        NewMessage nm;
        nm.to = QStringLiteral("13900000000");
        nm.text = text;
        const EnqueueResult r = c.enqueue(nm);
        QCOMPARE(r.kind, EnqueueResult::Kind::Created);
        const std::optional<Message> m = c.message(r.message.id);
        QVERIFY(m);
        QCOMPARE(m->text, text);

        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        const Incoming in{0, QStringLiteral("lobby"), QStringLiteral("13900000000"),
                          QStringLiteral("26/12/31,10:00:00+32"), text, t0};
        const auto [ok, dup, id] = c.storeIncoming(in, 600'000);
        QVERIFY(ok);
        QVERIFY(!dup);
        const InboxPage p = c.inbox(0, 10);
        QCOMPARE(p.messages.size(), 1);
        QCOMPARE(p.messages.front().text, text);
        // The same text again is the same incoming message.
        QVERIFY(std::get<1>(c.storeIncoming(in, 600'000)));
    }
    // A NUL that a box sent: SQLite keeps it; PostgreSQL's text cannot, and
    // the message is kept with U+FFFD in its place instead of failing the
    // transaction that holds it.
    void incomingNulKept()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        const Incoming in{0, QStringLiteral("lobby"), QStringLiteral("13900000000"),
                          QStringLiteral("26/12/31,10:00:00+32"), text, QDateTime::currentDateTimeUtc()};
        QVERIFY(std::get<0>(c.storeIncoming(in, 600'000)));
        const InboxPage p = c.inbox(0, 10);
        QCOMPARE(p.messages.size(), 1);
        QCOMPARE(p.messages.front().text, onPostgres() ? QStringLiteral("a\uFFFDb") : text);
    }
    void acceptedMessageIsQueuedWithHistory()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        NewMessage nm;
        nm.to = QStringLiteral("13900000000");
        nm.text = QStringLiteral("你好");
        nm.box = QStringLiteral("lobby");
        nm.onUnknown = OnUnknown::Retry;
        nm.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        const EnqueueResult r = c.enqueue(nm);
        QCOMPARE(r.kind, EnqueueResult::Kind::Created);
        QVERIFY(r.message.id > 0);

        const std::optional<Message> m = c.message(r.message.id);
        QVERIFY(m);
        QCOMPARE(m->text, QStringLiteral("你好"));
        QCOMPARE(m->box, QStringLiteral("lobby"));
        QCOMPARE(m->assignedBox, QStringLiteral("lobby"));
        QCOMPARE(m->state, State::Queued);
        QCOMPARE(m->onUnknown, OnUnknown::Retry);
        QCOMPARE(m->attempts, 0);
        QCOMPARE(m->expiresAt.toMSecsSinceEpoch(), nm.expiresAt.toMSecsSinceEpoch());
        QCOMPARE(states(*m), QStringList{QStringLiteral("queued")});
        QCOMPARE(m->history.front().detail, QStringLiteral("accepted"));
        QCOMPARE(m->createdAt.timeSpec(), Qt::UTC);
        QVERIFY(!c.message(r.message.id + 1));
    }

    void idempotency_data()
    {
        QTest::addColumn<QString>("secondKey");
        QTest::addColumn<QByteArray>("secondHash");
        QTest::addColumn<EnqueueResult::Kind>("kind");
        QTest::addColumn<bool>("sameMessage");
        QTest::newRow("same key, same body") << "k1" << QByteArray("h1") << EnqueueResult::Kind::Existing << true;
        QTest::newRow("same key, other body") << "k1" << QByteArray("h2") << EnqueueResult::Kind::Conflict << false;
        QTest::newRow("other key") << "k2" << QByteArray("h1") << EnqueueResult::Kind::Created << false;
        QTest::newRow("no key") << "" << QByteArray() << EnqueueResult::Kind::Created << false;
    }
    void idempotency()
    {
        QFETCH(QString, secondKey);
        QFETCH(QByteArray, secondHash);
        QFETCH(EnqueueResult::Kind, kind);
        QFETCH(bool, sameMessage);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const EnqueueResult first = c.enqueue(keyed(QStringLiteral("a"), QStringLiteral("k1"), "h1"));
        QCOMPARE(first.kind, EnqueueResult::Kind::Created);
        const EnqueueResult second = c.enqueue(keyed(QStringLiteral("b"), secondKey, secondHash));
        QCOMPARE(second.kind, kind);
        if (sameMessage) {
            QCOMPARE(second.message.id, first.message.id);
            QCOMPARE(second.message.text, QStringLiteral("a"));
            QCOMPARE(states(second.message), QStringList{QStringLiteral("queued")});
        } else if (kind == EnqueueResult::Kind::Created) {
            QVERIFY(second.message.id > first.message.id);
        }
        QCOMPARE(c.messages(std::nullopt, 0, 100).messages.size(), kind == EnqueueResult::Kind::Created ? 2 : 1);
    }

    // The key is remembered across a restart: a client that repeats its
    // request after the daemon came back gets the message it made.
    void idempotencyKeySurvivesRestart()
    {
        StoreFile f;
        qint64 id = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            id = StoreClient(*store).enqueue(keyed(QStringLiteral("a"), QStringLiteral("k"), "h")).message.id;
        }
        auto store = f.open();
        QVERIFY(store);
        const EnqueueResult again = StoreClient(*store).enqueue(keyed(QStringLiteral("a"), QStringLiteral("k"), "h"));
        QCOMPARE(again.kind, EnqueueResult::Kind::Existing);
        QCOMPARE(again.message.id, id);
    }

    void queueFull()
    {
        StoreFile f;
        {
            auto store = f.open(2);
            QVERIFY(store);
            StoreClient c(*store);
            QCOMPARE(c.enqueue(keyed(QStringLiteral("1"), QStringLiteral("k"), "h")).kind,
                     EnqueueResult::Kind::Created);
            QCOMPARE(c.enqueue(QStringLiteral("2")).kind, EnqueueResult::Kind::Created);
            QCOMPARE(c.enqueue(QStringLiteral("3")).kind, EnqueueResult::Kind::QueueFull);
            // A repeat of a request already accepted is still answered.
            QCOMPARE(c.enqueue(keyed(QStringLiteral("1"), QStringLiteral("k"), "h")).kind,
                     EnqueueResult::Kind::Existing);
        }
        // The count is read again at open, and a message that leaves the
        // queue makes room.
        auto store = f.open(2);
        QVERIFY(store);
        StoreClient c(*store);
        QCOMPARE(c.enqueue(QStringLiteral("3")).kind, EnqueueResult::Kind::QueueFull);
        const auto [claims, next] = c.claim({QStringLiteral("a")});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(c.enqueue(QStringLiteral("3")).kind, EnqueueResult::Kind::Created);
        QCOMPARE(c.enqueue(QStringLiteral("4")).kind, EnqueueResult::Kind::QueueFull);
        QVERIFY(c.record(claims[0].message.id, QStringLiteral("a"), State::Queued, true));
        QCOMPARE(c.enqueue(QStringLiteral("4")).kind, EnqueueResult::Kind::QueueFull);
        const qint64 third = c.messages(State::Queued, claims[0].message.id, 10).messages.back().id;
        QCOMPARE(c.cancel(claims[0].message.id).first, Store::CancelResult::Cancelled);
        QCOMPARE(c.cancel(third).first, Store::CancelResult::Cancelled);
        QCOMPARE(c.enqueue(QStringLiteral("4")).kind, EnqueueResult::Kind::Created);
        QCOMPARE(c.enqueue(QStringLiteral("5")).kind, EnqueueResult::Kind::QueueFull);
    }

    // Messages that come together (on PostgreSQL inserted together) are each
    // taken as alone: numbered in the order they came, read back as given,
    // the bound on the queue counted among them, a repeated key answered.
    void manyAtOnce()
    {
        StoreFile f;
        auto store = f.open(7);
        QVERIFY(store);
        StoreClient c(*store);
        const EnqueueResult first = c.enqueue(keyed(QStringLiteral("first"), QStringLiteral("k"), "h"));
        QCOMPARE(first.kind, EnqueueResult::Kind::Created);
        const QStringList texts{QStringLiteral("plain"), QStringLiteral("a \"quote\" and a \\ backslash"),
                                QStringLiteral("{braces}, commas, NULL"), QStringLiteral("短信 ✓"),
                                QStringLiteral("pinned"), QStringLiteral("sixth"), QStringLiteral("over"),
                                QStringLiteral("over too")};
        const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(3600);
        QList<std::optional<EnqueueResult>> results(texts.size() + 1);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            NewMessage m;
            m.to = QStringLiteral("1390000000%1").arg(i);
            m.text = texts[i];
            if (texts[i] == u"pinned") {
                m.box = QStringLiteral("b");
                m.expiresAt = expires;
                m.onUnknown = OnUnknown::Retry;
            }
            store->enqueue(m, [&results, i](EnqueueResult r) { results[i] = r; });
        }
        store->enqueue(keyed(QStringLiteral("first"), QStringLiteral("k"), "h"),
                       [&results, n = texts.size()](EnqueueResult r) { results[n] = r; });
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(results.cbegin(), results.cend(), [](const auto& r) { return r.has_value(); }),
                                 kBulkWaitMs);
        qint64 last = first.message.id;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const EnqueueResult& r = *results[i];
            if (i >= 6) {
                QCOMPARE(r.kind, EnqueueResult::Kind::QueueFull);
                continue;
            }
            QCOMPARE(r.kind, EnqueueResult::Kind::Created);
            QVERIFY(r.message.id > last);
            last = r.message.id;
            const std::optional<Message> m = c.message(r.message.id);
            QVERIFY(m);
            QCOMPARE(m->text, texts[i]);
            QCOMPARE(m->to, QStringLiteral("1390000000%1").arg(i));
            QCOMPARE(m->state, State::Queued);
            QCOMPARE(states(*m), sl({"queued"}));
            QCOMPARE(m->box, texts[i] == u"pinned" ? QStringLiteral("b") : QString());
            if (texts[i] == u"pinned") {
                QCOMPARE(m->expiresAt.toMSecsSinceEpoch(), expires.toMSecsSinceEpoch());
                QCOMPARE(m->onUnknown, OnUnknown::Retry);
            } else {
                QVERIFY(!m->expiresAt.isValid());
            }
            QCOMPARE(r.message.createdAt, m->createdAt);
        }
        QCOMPARE(results.back()->kind, EnqueueResult::Kind::Existing);
        QCOMPARE(results.back()->message.id, first.message.id);
        QCOMPARE(c.enqueue(QStringLiteral("full")).kind, EnqueueResult::Kind::QueueFull);
    }

    // Requests that arrive together are committed together, each answered
    // only once another connection can read what it wrote.
    void groupAnswersAfterCommit()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        Peek peek(f);
        constexpr int n = 300;
        QList<qint64> answered;
        int unseen = 0;
        for (int i = 0; i < n; ++i) {
            NewMessage m;
            m.to = QStringLiteral("139");
            m.text = QString::number(i);
            store->enqueue(m, [&](EnqueueResult r) {
                answered << r.message.id;
                const QString sql = QStringLiteral("SELECT COUNT(*) FROM messages WHERE id = %1").arg(r.message.id);
                if (peek.value(sql).toInt() != 1)
                    ++unseen;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), n, kBulkWaitMs);
        QCOMPARE(unseen, 0);
        QList<qint64> sorted = answered;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(answered, sorted);
        QCOMPARE(QSet<qint64>(answered.begin(), answered.end()).size(), n);
    }

    // The checkpoints run beside the writer, and the log still starts afresh
    // now and then under a steady stream of one commit per message: it never
    // grows with the number of messages, and it is in the file at the end.
    void logStaysBoundedUnderSteadyIntake()
    {
        SQLITE_ONLY("the write-ahead log and its checkpoints are SQLite's");
        StoreFile f;
        constexpr int n = 5000;  // about 30,000 pages of log if it never started afresh
        qint64 largestLog = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            StoreClient c(*store);
            for (int i = 0; i < n; ++i) {
                QCOMPARE(c.enqueue(QString::number(i)).kind, EnqueueResult::Kind::Created);
                if (i % 250 == 0)
                    largestLog = qMax(largestLog, QFileInfo(f.path() + QStringLiteral("-wal")).size());
            }
            largestLog = qMax(largestLog, QFileInfo(f.path() + QStringLiteral("-wal")).size());
            QCOMPARE(c.messages(std::nullopt, n - 1, 10).messages.size(), 1);
        }
        QVERIFY2(largestLog < 48LL * 1024 * 1024, QByteArray::number(largestLog).constData());
        // The last connection's close leaves everything in the file itself.
        QVERIFY(!QFileInfo::exists(f.path() + QStringLiteral("-wal")));
        Peek peek(f);
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages")).toLongLong(), qint64(n));
        QCOMPARE(peek.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // The Store's end commits what was asked of it; no answer comes after.
    void destroyedWithRequestsPending()
    {
        StoreFile f;
        int answers = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            for (int i = 0; i < 100; ++i)
                store->enqueue(keyed(QString::number(i), {}, {}), [&](EnqueueResult) { ++answers; });
        }
        QTest::qWait(50);
        QCOMPARE(answers, 0);
        auto store = f.open();
        QVERIFY(store);
        QCOMPARE(StoreClient(*store).messages(std::nullopt, 0, 1000).messages.size(), 100);
    }

    // The tests of other parts of the daemon keep their queue in memory.
    void inMemory()
    {
        SQLITE_ONLY("a database in memory");
        Store store;
        QVERIFY(!store.open(optionsOf(QStringLiteral("sqlite::memory:"), 10)));
        StoreClient c(store);
        const EnqueueResult r = c.enqueue(QStringLiteral("x"));
        QCOMPARE(r.kind, EnqueueResult::Kind::Created);
        QVERIFY(c.writable());
        QCOMPARE(c.claim({QStringLiteral("a")}).first.size(), 1);
        QVERIFY(c.record(r.message.id, QStringLiteral("a"), State::Sent));
        QCOMPARE(c.message(r.message.id)->state, State::Sent);
    }

    // One daemon has an SQLite queue: no other daemon's boxes to show or to
    // take a message for, and no box rows written.
    void sqliteIsNotShared()
    {
        SQLITE_ONLY("PostgreSQL's queue is shared");
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        QVERIFY(!store->isShared());
        DaemonBox box;
        box.box = QStringLiteral("a");
        const auto registered =
            gw::test::await<bool, QStringList>([&](auto done) { store->registerBoxes({box}, done); });
        QCOMPARE(registered, std::make_tuple(true, QStringList()));
        const auto [ok, rows] = gw::test::await<bool, QList<DaemonBox>>([&](auto done) { store->daemonBoxes(done); });
        QVERIFY(ok);
        QVERIFY(rows.isEmpty());
        NewMessage m;
        m.to = QStringLiteral("139");
        m.text = QStringLiteral("x");
        m.box = QStringLiteral("a");
        m.boxElsewhere = true;
        QCOMPARE(StoreClient(*store).enqueue(m).kind, EnqueueResult::Kind::UnknownBox);
    }

    // A database of the first schema (before the leases) is upgraded at
    // open, its messages kept and claimed as before.
    void upgradesFirstSchema()
    {
        StoreFile f;
        qint64 id = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            id = StoreClient(*store).enqueue(QStringLiteral("from version 1")).message.id;
        }
        {
            Peek peek(f);
            for (const char* sql : {"DROP INDEX messages_settled", "DROP INDEX inbox_received",
                                    "DROP TABLE daemon_boxes", "DROP TABLE webhook_events", "DROP TABLE webhooks",
                                    "DROP INDEX messages_lease", "ALTER TABLE messages DROP COLUMN lease_until",
                                    "ALTER TABLE messages DROP COLUMN claimed_by",
                                    "DELETE FROM schema_version WHERE version >= 2"})
                QVERIFY2(peek.exec(QString::fromLatin1(sql)), sql);
        }
        auto store = f.open();
        QVERIFY(store);
        {
            Peek peek(f);
            QCOMPARE(peek.value(QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
                     sql::latestSchemaVersion());
        }
        StoreClient c(*store);
        const auto [claims, next] = c.claim({QStringLiteral("a")});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, id);
        QVERIFY(c.record(id, QStringLiteral("a"), State::Sent));
        QCOMPARE(c.message(id)->text, QStringLiteral("from version 1"));
    }

    void refusesNewerSchema()
    {
        StoreFile f;
        QVERIFY(f.open());
        {
            Peek peek(f);
            QVERIFY(peek.exec(QStringLiteral("INSERT INTO schema_version (version, applied_at) VALUES (99, 0)")));
        }
        Store store;
        const auto error = store.open(f.options());
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("99")), qPrintable(*error));
        QVERIFY(store.open(optionsOf(QStringLiteral("mysql://x"), 10)));
    }
};

// Which message each free box takes.
class TestClaim : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    // Each message is "pinned/assigned" (either may be empty); each expected
    // entry is "box=N", N the message's place in the list (0-based).
    void rules_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("freeBoxes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("oldest first") << sl({"/", "/"}) << sl({"a"}) << sl({"a=0"});
        QTest::newRow("unpinned spread over free boxes")
            << sl({"/", "/", "/"}) << sl({"a", "b", "c"}) << sl({"a=0", "b=1", "c=2"});
        QTest::newRow("pinned only to its box")
            << sl({"b/", "/"}) << sl({"a"}) << sl({"a=1"});
        QTest::newRow("pinned waits for its box") << sl({"b/"}) << sl({"a"}) << QStringList{};
        QTest::newRow("pinned taken by its box") << sl({"/", "b/"}) << sl({"b"}) << sl({"b=0"});
        QTest::newRow("own or nobody's, oldest first")
            << sl({"/b", "/", "/a"}) << sl({"a"}) << sl({"a=1"});
        QTest::newRow("own before another box's")
            << sl({"/b", "/a"}) << sl({"a"}) << sl({"a=1"});
        QTest::newRow("another box's backlog when idle")
            << sl({"/b", "/b"}) << sl({"a"}) << sl({"a=0"});
        QTest::newRow("another box's pinned never")
            << sl({"b/", "b/"}) << sl({"a"}) << QStringList{};
        QTest::newRow("both boxes busy with one backlog")
            << sl({"/b", "/b", "/b"}) << sl({"b", "a"}) << sl({"b=0", "a=1"});
        QTest::newRow("own kept when its box is free too")
            << sl({"/a"}) << sl({"b", "a"}) << sl({"a=0"});
        QTest::newRow("own first, then the idle box helps")
            << sl({"/a", "/a"}) << sl({"b", "a"}) << sl({"a=0", "b=1"});
        QTest::newRow("a box named twice takes one")
            << sl({"/", "/"}) << sl({"a", "a"}) << sl({"a=0"});
        QTest::newRow("several boxes, each the older of its own and nobody's")
            << sl({"/", "/a", "/", "/b", "/b"}) << sl({"a", "b", "c"}) << sl({"a=0", "b=2", "c=1"});
    }
    void rules()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, freeBoxes);
        QFETCH(QStringList, expected);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        QList<qint64> made;
        for (const QString& layout : messages) {
            const QStringList parts = layout.split(u'/');
            const EnqueueResult r = c.enqueue(QStringLiteral("m") + QString::number(made.size()), parts[0], parts[1]);
            QCOMPARE(r.kind, EnqueueResult::Kind::Created);
            made << r.message.id;
        }
        const auto [claims, next] = c.claim(freeBoxes);
        QStringList got;
        for (const Claim& claim : claims) {
            got << claim.box + u'=' + QString::number(made.indexOf(claim.message.id));
            QCOMPARE(claim.message.state, State::Sending);
            QCOMPARE(claim.message.assignedBox, claim.box);
            const std::optional<Message> stored = c.message(claim.message.id);
            QCOMPARE(stored->state, State::Sending);
            QCOMPARE(stored->assignedBox, claim.box);
            QCOMPARE(states(*stored), (QStringList{QStringLiteral("queued"), QStringLiteral("sending")}));
            QCOMPARE(stored->history.back().detail, QStringLiteral("sending to ") + claim.box);
        }
        QCOMPARE(got, expected);
        QVERIFY(!next.isValid());
    }

    // A message waiting for its next attempt never holds up the ones behind
    // it, and is taken again once its time has come.
    void retryWaitingDoesNotHoldUpOthers()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 first = c.enqueue(QStringLiteral("first")).message.id;
        const qint64 second = c.enqueue(QStringLiteral("second")).message.id;
        const qint64 third = c.enqueue(QStringLiteral("third")).message.id;
        const QString a = QStringLiteral("a");
        auto [claims, next] = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, first);

        const QDateTime far = QDateTime::currentDateTimeUtc().addSecs(3600);
        QVERIFY(c.record(first, a, State::Queued, true, far));
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, second);
        QCOMPARE(next.toMSecsSinceEpoch(), far.toMSecsSinceEpoch());

        const QDateTime soon = QDateTime::currentDateTimeUtc().addMSecs(300);
        QVERIFY(c.record(second, a, State::Queued, false, soon));
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, third);
        QCOMPARE(next.toMSecsSinceEpoch(), soon.toMSecsSinceEpoch());
        QVERIFY(c.record(third, a, State::Sent));

        std::tie(claims, next) = c.claim({a});
        QVERIFY(claims.isEmpty());
        QTest::qWait(int(QDateTime::currentDateTimeUtc().msecsTo(soon)) + 20);
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, second);
        QCOMPARE(next.toMSecsSinceEpoch(), far.toMSecsSinceEpoch());
    }

    // Claims moments apart, well inside the time a claim may go without
    // looking at the waiting retries: a retry that falls due between them
    // is taken by the second at its time.
    void retryDueMomentsAfterAClaim()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 id = c.enqueue(QStringLiteral("again")).message.id;
        const QString a = QStringLiteral("a");
        auto [claims, next] = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QVERIFY(c.record(id, a, State::Queued, false, QDateTime::currentDateTimeUtc().addMSecs(15)));
        QTest::qWait(20);
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, id);
    }

    void expiry()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        NewMessage stale;
        stale.to = QStringLiteral("139");
        stale.text = QStringLiteral("stale");
        stale.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(100);
        const qint64 staleId = c.enqueue(stale).message.id;
        NewMessage fresh = stale;
        fresh.text = QStringLiteral("fresh");
        fresh.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        const qint64 freshId = c.enqueue(fresh).message.id;
        QTest::qWait(150);

        const auto [claims, next] = c.claim({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, freshId);
        const std::optional<Message> m = c.message(staleId);
        QCOMPARE(m->state, State::Expired);
        QCOMPARE(m->reason, QStringLiteral("expired"));
        QCOMPARE(states(*m), (QStringList{QStringLiteral("queued"), QStringLiteral("expired")}));
        // An expired message is out of the queue: it can no longer be cancelled.
        QCOMPARE(c.cancel(staleId).first, Store::CancelResult::NotQueued);
    }

    // Accepted with a time already past and claimed at once, likely in the
    // same transaction: expired, not handed out.
    void expiredOnArrival()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        NewMessage late;
        late.to = QStringLiteral("139");
        late.text = QStringLiteral("late");
        late.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
        // The store busy first (with messages that box a may not take), so
        // that the two requests below wait together for the next group.
        NewMessage other = late;
        other.box = QStringLiteral("z");
        other.expiresAt = {};
        for (int i = 0; i < 2000; ++i)
            store->enqueue(other, [](EnqueueResult) {});
        qint64 id = 0;
        std::optional<QList<Claim>> claims;
        // A claim before it in the same group has looked for expired messages already.
        store->claim({QStringLiteral("a")}, [](QList<Claim>, QDateTime) {});
        store->enqueue(late, [&](EnqueueResult r) { id = r.message.id; });
        store->claim({QStringLiteral("a")}, [&](QList<Claim> got, QDateTime) { claims = got; });
        QTRY_VERIFY(claims.has_value() && id != 0);
        QVERIFY(claims->isEmpty());
        // On PostgreSQL the claims commit beside the intake, on a connection
        // of their own: one that did not see the message yet leaves it to the
        // claim that next sweeps the queue, which expires it.
        StoreClient c(*store);
        if (c.message(id)->state == State::Queued) {
            QTest::qWait(int(sql::SweepClock::kSweepEvery) + 10);
            QVERIFY(c.claim({QStringLiteral("a")}).first.isEmpty());
        }
        QCOMPARE(c.message(id)->state, State::Expired);
    }

    // A mass expiry is done over several claims; none of them hands out an
    // expired message.
    void massExpiry()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        constexpr int n = 2500;
        int answered = 0;
        NewMessage m;
        m.to = QStringLiteral("139");
        m.text = QStringLiteral("x");
        m.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(200);
        for (int i = 0; i < n; ++i)
            store->enqueue(m, [&](EnqueueResult) { ++answered; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, n, kBulkWaitMs);
        StoreClient c(*store);
        const qint64 last = c.enqueue(QStringLiteral("lives")).message.id;
        QTest::qWait(250);
        QList<Claim> claims;
        QDateTime next;
        int rounds = 0;
        do {
            std::tie(claims, next) = c.claim({QStringLiteral("a")});
            ++rounds;
        } while (claims.isEmpty() && next.isValid() && rounds < 10);
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, last);
        QCOMPARE(c.messages(State::Expired, 0, 1000).messages.size(), 1000);
        QCOMPARE(c.messages(State::Queued, 0, 1000).messages.size(), 0);
    }

    // A box that is down lets go of its unpinned messages; its pinned ones wait.
    void releaseBox()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QString a = QStringLiteral("a");
        const qint64 own = c.enqueue(QStringLiteral("own"), {}, a).message.id;
        const qint64 pinned = c.enqueue(QStringLiteral("pinned"), a).message.id;
        const qint64 retry = c.enqueue(QStringLiteral("retry"), {}, a).message.id;
        auto [claims, next] = c.claim({a});
        QCOMPARE(claims[0].message.id, own);
        QVERIFY(c.record(own, a, State::Sent));
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims[0].message.id, pinned);
        QVERIFY(c.record(pinned, a, State::Queued, true, QDateTime::currentDateTimeUtc().addSecs(600)));
        std::tie(claims, next) = c.claim({a});
        QCOMPARE(claims[0].message.id, retry);
        QVERIFY(c.record(retry, a, State::Queued, true, QDateTime::currentDateTimeUtc().addSecs(600)));

        QCOMPARE(c.releaseBox(a), 1);
        QCOMPARE(c.message(retry)->assignedBox, QString());
        QCOMPARE(c.message(pinned)->assignedBox, a);
        QCOMPARE(c.releaseBox(a), 0);
    }

    // A backlog longer than one transaction's share is let go of in parts,
    // and requests made meanwhile are answered between them.
    void releaseLongBacklog()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        const QString a = QStringLiteral("a");
        constexpr int n = 12'000;
        int answered = 0;
        NewMessage m;
        m.to = QStringLiteral("139");
        m.text = QStringLiteral("x");
        m.assignedBox = a;
        for (int i = 0; i < n; ++i)
            store->enqueue(m, [&](EnqueueResult) { ++answered; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, n, kBulkWaitMs);

        QStringList order;
        qint64 released = 0;
        store->releaseBox(a, [&](qint64 r) {
            released = r;
            order << QStringLiteral("released");
        });
        store->enqueue(m, [&](EnqueueResult r) {
            QCOMPARE(r.kind, EnqueueResult::Kind::Created);
            order << QStringLiteral("enqueued");
        });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, kBulkWaitMs);
        QCOMPARE(order, sl({"enqueued", "released"}));
        // The one enqueued meanwhile went to the box too, and was let go of
        // by a later part.
        QCOMPARE(released, n + 1);
        StoreClient c(*store);
        QVERIFY(c.boxCounts().isEmpty());
        QCOMPARE(c.releaseBox(a), 0);
        QCOMPARE(c.claim({QStringLiteral("b")}).first.size(), 1);
    }
};

// What a box link reports, and what a message then is.
class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void busyTwiceThenSent()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QString a = QStringLiteral("a");
        const qint64 id = c.enqueue(QStringLiteral("x")).message.id;
        for (int i = 0; i < 2; ++i) {
            const auto [claims, next] = c.claim({a});
            QCOMPARE(claims.size(), 1);
            OutcomeRecord busy;
            busy.id = id;
            busy.box = a;
            busy.state = State::Queued;
            busy.counted = false;
            busy.detail = QStringLiteral("busy");
            QVERIFY(c.record({busy}));
        }
        QCOMPARE(c.claim({a}).first.size(), 1);
        QVERIFY(c.record(id, a, State::Sent));
        const std::optional<Message> m = c.message(id);
        QCOMPARE(m->state, State::Sent);
        QCOMPARE(m->attempts, 1);
        QCOMPARE(states(*m), (sl({"queued", "sending", "queued", "sending", "queued", "sending", "sent"})));
        QCOMPARE(m->history[2].detail, QStringLiteral("busy"));
    }

    void outcomes_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QList<qint64>>("stats");  // sent, failed, unknown of the box
        QTest::newRow("sent") << State::Sent << "" << true << 1 << QList<qint64>{1, 0, 0};
        QTest::newRow("too long") << State::Failed << "tooLong" << true << 1 << QList<qint64>{0, 1, 0};
        QTest::newRow("timeout") << State::Unknown << "timeout" << true << 1 << QList<qint64>{0, 0, 1};
        QTest::newRow("modem failed, again") << State::Queued << "" << true << 1 << QList<qint64>{0, 0, 0};
        QTest::newRow("busy, again") << State::Queued << "" << false << 0 << QList<qint64>{0, 0, 0};
    }
    void outcomes()
    {
        QFETCH(State, state);
        QFETCH(QString, reason);
        QFETCH(bool, counted);
        QFETCH(int, attempts);
        QFETCH(QList<qint64>, stats);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QString a = QStringLiteral("a");
        const qint64 id = c.enqueue(QStringLiteral("x")).message.id;
        QCOMPARE(c.claim({a}).first.size(), 1);
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        QVERIFY(c.record(id, a, state, counted, {}, reason));
        const std::optional<Message> m = c.message(id);
        QCOMPARE(m->state, state);
        QCOMPARE(m->reason, reason);
        QCOMPARE(m->attempts, attempts);
        QCOMPARE(m->history.back().state, state);
        QCOMPARE(m->assignedBox, a);

        const QList<BoxCounts> counts = c.boxCounts();
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts[0].box, a);
        QCOMPARE((QList<qint64>{counts[0].sent, counts[0].failed, counts[0].unknown}), stats);
        QCOMPARE(counts[0].waiting, state == State::Queued ? 1 : 0);
        QVERIFY(counts[0].lastReportAt >= before);
        // Queued again without a time: due at once, taken by the next claim.
        QCOMPARE(c.claim({a}).first.size(), state == State::Queued ? 1 : 0);
    }

    // Only the send in flight has an outcome: a repeat, or one from another
    // box, changes nothing.
    void outcomeOfNoSendInFlightIsDropped()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QString a = QStringLiteral("a");
        const qint64 id = c.enqueue(QStringLiteral("x")).message.id;
        QVERIFY(c.record(id, a, State::Sent));  // not sending yet
        QCOMPARE(c.message(id)->state, State::Queued);
        QCOMPARE(c.claim({a}).first.size(), 1);
        QVERIFY(c.record(id, QStringLiteral("b"), State::Failed));
        QCOMPARE(c.message(id)->state, State::Sending);
        QVERIFY(c.record(id, a, State::Sent));
        QVERIFY(c.record(id, a, State::Failed));
        QVERIFY(c.record(id + 100, a, State::Sent));
        const std::optional<Message> m = c.message(id);
        QCOMPARE(m->state, State::Sent);
        QCOMPARE(m->attempts, 1);
        QCOMPARE(c.boxCounts()[0].failed, 0);
    }

    // The outcomes of many sends answered at once, each its own request so
    // that they are committed together: each applies as it would alone, and
    // a second outcome for one message is decided after the first.
    void outcomesSideBySide()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        QStringList boxes;
        for (int i = 0; i < 6; ++i) {
            boxes << QStringLiteral("b%1").arg(i);
            c.enqueue(QStringLiteral("m%1").arg(i), boxes.back());
        }
        QHash<QString, qint64> sending;  // by box
        for (const Claim& claim : c.claim(boxes).first)
            sending.insert(claim.box, claim.message.id);
        QCOMPARE(sending.size(), 6);
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
        const auto id = [&](const char* box) { return sending.value(QString::fromLatin1(box)); };
        const auto outcome = [](qint64 message, const char* box, State state, const char* reason = "",
                                bool counted = true, QDateTime due = {}) {
            OutcomeRecord o;
            o.id = message;
            o.box = QString::fromLatin1(box);
            o.state = state;
            o.reason = QString::fromLatin1(reason);
            o.counted = counted;
            o.dueAt = due;
            return o;
        };
        const QList<QList<OutcomeRecord>> requests{
            {outcome(id("b0"), "b0", State::Sent)},
            {outcome(id("b1"), "b1", State::Failed, "tooLong")},
            {outcome(id("b2"), "b2", State::Queued, "", true, later)},
            {outcome(id("b3"), "b3", State::Queued, "", false)},
            {outcome(id("b4"), "b0", State::Failed, "tooLong")},  // another box's: dropped
            {outcome(id("b4"), "b4", State::Sent)},
            {outcome(id("b5"), "b5", State::Unknown, "timeout"),
             outcome(id("b5"), "b5", State::Sent)},  // no longer sending: dropped
            {outcome(id("b5") + 100, "b5", State::Sent)},  // no such message
        };
        int answered = 0;
        for (const QList<OutcomeRecord>& r : requests)
            store->record(r, [&](bool ok) { answered += ok ? 1 : 1000; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, int(requests.size()), kBulkWaitMs);

        struct Expected {
            const char* box;
            State state;
            const char* reason;
            int attempts;
            QStringList history;
        };
        const QList<Expected> expected{
            {"b0", State::Sent, "", 1, sl({"queued", "sending", "sent"})},
            {"b1", State::Failed, "tooLong", 1, sl({"queued", "sending", "failed"})},
            {"b2", State::Queued, "", 1, sl({"queued", "sending", "queued"})},
            {"b3", State::Queued, "", 0, sl({"queued", "sending", "queued"})},
            {"b4", State::Sent, "", 1, sl({"queued", "sending", "sent"})},
            {"b5", State::Unknown, "timeout", 1, sl({"queued", "sending", "unknown"})},
        };
        for (const Expected& e : expected) {
            const std::optional<Message> m = c.message(id(e.box));
            QVERIFY2(m, e.box);
            QCOMPARE(m->state, e.state);
            QCOMPARE(m->reason, QString::fromLatin1(e.reason));
            QCOMPARE(m->attempts, e.attempts);
            QCOMPARE(states(*m), e.history);
            QCOMPARE(m->assignedBox, QString::fromLatin1(e.box));
        }
        QCOMPARE(c.message(id("b2"))->dueAt, later);
        QCOMPARE(c.message(id("b1"))->history.back().detail, QStringLiteral("tooLong"));
        QHash<QString, QString> totals;
        for (const BoxCounts& b : c.boxCounts())
            totals.insert(b.box, QStringLiteral("%1 %2 %3 %4").arg(b.waiting).arg(b.sent).arg(b.failed).arg(b.unknown));
        QCOMPARE(totals.value(QStringLiteral("b0")), QStringLiteral("0 1 0 0"));
        QCOMPARE(totals.value(QStringLiteral("b1")), QStringLiteral("0 0 1 0"));
        QCOMPARE(totals.value(QStringLiteral("b2")), QStringLiteral("1 0 0 0"));
        QCOMPARE(totals.value(QStringLiteral("b3")), QStringLiteral("1 0 0 0"));
        QCOMPARE(totals.value(QStringLiteral("b4")), QStringLiteral("0 1 0 0"));
        QCOMPARE(totals.value(QStringLiteral("b5")), QStringLiteral("0 0 0 1"));
        // Queued again at once: the next claim's; the other waits its hour.
        const auto [again, next] = c.claim(sl({"b3", "b2"}));
        QCOMPARE(again.size(), 1);
        QCOMPARE(again[0].message.id, id("b3"));
        QCOMPARE(next, later);
    }

    void cancel()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 first = c.enqueue(QStringLiteral("1")).message.id;
        const qint64 second = c.enqueue(QStringLiteral("2"), QStringLiteral("a")).message.id;
        QCOMPARE(c.claim({QStringLiteral("b")}).first.size(), 1);  // first is sending

        auto [r, m] = c.cancel(second);
        QCOMPARE(r, Store::CancelResult::Cancelled);
        QCOMPARE(m.state, State::Cancelled);
        QCOMPARE(m.reason, QStringLiteral("cancelled"));
        QCOMPARE(states(m), (QStringList{QStringLiteral("queued"), QStringLiteral("cancelled")}));
        QCOMPARE(c.message(second)->state, State::Cancelled);
        QCOMPARE(c.cancel(second).first, Store::CancelResult::NotQueued);
        std::tie(r, m) = c.cancel(first);
        QCOMPARE(r, Store::CancelResult::NotQueued);
        QCOMPARE(m.state, State::Sending);
        QCOMPARE(c.cancel(second + 1).first, Store::CancelResult::NotFound);
        QVERIFY(c.claim({QStringLiteral("a")}).first.isEmpty());
        QVERIFY(c.boxCounts().isEmpty() || c.boxCounts()[0].waiting == 0);
    }

    // Waiting per box: the queued messages pinned or assigned to it; the
    // totals come from the outcomes, and all of it survives a restart.
    // The outcomes of several boxes in one transaction, boxes whose names
    // hold quotes, a comma, a backslash and braces: each box's totals its own.
    void totalsOfSeveralBoxesAtOnce()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QStringList boxes{QStringLiteral("hall \"2\", east\\1"), QStringLiteral("{lobby}"),
                                QStringLiteral("plain")};
        for (const QString& box : boxes) {
            c.enqueue(box + QStringLiteral(" 1"), box);
            c.enqueue(box + QStringLiteral(" 2"), box);
        }
        for (int round = 0; round < 2; ++round) {
            const auto [claims, next] = c.claim(boxes);
            QCOMPARE(claims.size(), 3);
            QList<OutcomeRecord> outcomes;
            for (const Claim& claim : claims) {
                OutcomeRecord o;
                o.id = claim.message.id;
                o.box = claim.box;
                o.state = claim.box == boxes[1] && round == 1 ? State::Failed : State::Sent;
                outcomes << o;
            }
            QVERIFY(c.record(outcomes));
        }
        QHash<QString, QString> seen;
        for (const BoxCounts& b : c.boxCounts())
            seen.insert(b.box, QStringLiteral("%1 %2 %3").arg(b.sent).arg(b.failed).arg(
                                   b.lastReportAt.isValid() ? QStringLiteral("true") : QStringLiteral("false")));
        QCOMPARE(seen.value(boxes[0]), QStringLiteral("2 0 true"));
        QCOMPARE(seen.value(boxes[1]), QStringLiteral("1 1 true"));
        QCOMPARE(seen.value(boxes[2]), QStringLiteral("2 0 true"));
    }

    void boxCounts()
    {
        StoreFile f;
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        {
            auto store = f.open();
            QVERIFY(store);
            StoreClient c(*store);
            c.enqueue(QStringLiteral("pinned a"), a);
            c.enqueue(QStringLiteral("assigned a"), {}, a);
            c.enqueue(QStringLiteral("assigned b"), {}, b);
            c.enqueue(QStringLiteral("nobody's"));
            const auto [claims, next] = c.claim({b});
            QCOMPARE(claims.size(), 1);
            QVERIFY(c.record(claims[0].message.id, b, State::Failed, true, {}, QStringLiteral("tooLong")));
        }
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QList<BoxCounts> counts = c.boxCounts();
        QCOMPARE(counts.size(), 2);
        QCOMPARE(counts[0].box, a);
        QCOMPARE(counts[0].waiting, 2);
        QVERIFY(!counts[0].lastReportAt.isValid());
        QCOMPARE(counts[1].box, b);
        QCOMPARE(counts[1].waiting, 0);
        QCOMPARE(counts[1].failed, 1);
        QVERIFY(counts[1].lastReportAt.isValid());
    }
};

// The lists of messages and of the inbox, a page at a time.
class TestPaging : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void messages()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        QList<qint64> made;
        for (int i = 0; i < 5; ++i)
            made << c.enqueue(QString::number(i)).message.id;
        QVERIFY(c.cancel(made[1]).first == Store::CancelResult::Cancelled);

        Page p = c.messages(std::nullopt, 0, 2);
        QCOMPARE(ids(p.messages), made.mid(0, 2));
        QCOMPARE(p.next, made[1]);
        p = c.messages(std::nullopt, *p.next, 2);
        QCOMPARE(ids(p.messages), made.mid(2, 2));
        p = c.messages(std::nullopt, *p.next, 2);
        QCOMPARE(ids(p.messages), made.mid(4));
        QVERIFY(!p.next);

        p = c.messages(State::Queued, 0, 3);
        QCOMPARE(ids(p.messages), (QList<qint64>{made[0], made[2], made[3]}));
        QCOMPARE(p.next, made[3]);
        p = c.messages(State::Queued, *p.next, 3);
        QCOMPARE(ids(p.messages), QList<qint64>{made[4]});
        QVERIFY(!p.next);
        QCOMPARE(ids(c.messages(State::Cancelled, 0, 10).messages), QList<qint64>{made[1]});
        QVERIFY(c.messages(State::Sent, 0, 10).messages.isEmpty());
        // A page is 1 to 1000 messages, whatever is asked.
        QCOMPARE(c.messages(std::nullopt, 0, 0).messages.size(), 1);
        QCOMPARE(c.messages(std::nullopt, 0, -5).messages.size(), 1);
        QVERIFY(c.messages(std::nullopt, 0, 100).messages.front().history.isEmpty());
    }

    void pageOfAThousand()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        int answered = 0;
        for (int i = 0; i < 1001; ++i)
            store->enqueue(keyed(QString::number(i), {}, {}), [&](EnqueueResult) { ++answered; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, 1001, kBulkWaitMs);
        StoreClient c(*store);
        const Page p = c.messages(std::nullopt, 0, 5000);
        QCOMPARE(p.messages.size(), 1000);
        QCOMPARE(p.next, p.messages.back().id);
    }

    void inbox()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        QList<qint64> made;
        for (int i = 0; i < 3; ++i) {
            const Incoming in{0, QStringLiteral("lobby"), QStringLiteral("1390000000%1").arg(i),
                              QStringLiteral("26/12/31,10:00:00+32"), QStringLiteral("第%1条").arg(i), t0.addSecs(i)};
            const auto [ok, dup, id] = c.storeIncoming(in, 600'000);
            QVERIFY(ok);
            QVERIFY(!dup);
            made << id;
        }
        InboxPage p = c.inbox(0, 2);
        QCOMPARE(p.messages.size(), 2);
        QCOMPARE(p.messages[0].id, made[0]);
        QCOMPARE(p.messages[1].text, QStringLiteral("第1条"));
        QCOMPARE(p.messages[1].receivedAt, t0.addSecs(1));
        QCOMPARE(p.messages[1].time, QStringLiteral("26/12/31,10:00:00+32"));
        QCOMPARE(p.next, made[1]);
        p = c.inbox(*p.next, 2);
        QCOMPARE(p.messages.size(), 1);
        QCOMPARE(p.messages[0].from, QStringLiteral("13900000002"));
        QVERIFY(!p.next);
    }

    // The same frame from the same box within the window is stored once.
    void inboxDedupe_data()
    {
        QTest::addColumn<qint64>("window");
        QTest::addColumn<qint64>("apart");
        QTest::addColumn<QString>("secondText");
        QTest::addColumn<QString>("secondBox");
        QTest::addColumn<int>("stored");
        QTest::newRow("inside the window") << qint64(600'000) << qint64(1'000) << "hi" << "lobby" << 1;
        QTest::newRow("at the window's end") << qint64(600'000) << qint64(600'000) << "hi" << "lobby" << 1;
        QTest::newRow("outside the window") << qint64(600'000) << qint64(600'001) << "hi" << "lobby" << 2;
        QTest::newRow("window off") << qint64(0) << qint64(0) << "hi" << "lobby" << 2;
        QTest::newRow("other text") << qint64(600'000) << qint64(0) << "hi!" << "lobby" << 2;
        QTest::newRow("other box") << qint64(600'000) << qint64(0) << "hi" << "roof" << 2;
    }
    void inboxDedupe()
    {
        QFETCH(qint64, window);
        QFETCH(qint64, apart);
        QFETCH(QString, secondText);
        QFETCH(QString, secondBox);
        QFETCH(int, stored);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        Incoming in{0, QStringLiteral("lobby"), QStringLiteral("13900000000"), QStringLiteral("26/12/31,10:00:00+32"),
                    QStringLiteral("hi"), t0};
        const auto [ok1, dup1, id1] = c.storeIncoming(in, window);
        QVERIFY(ok1);
        QVERIFY(!dup1);
        in.text = secondText;
        in.box = secondBox;
        in.receivedAt = t0.addMSecs(apart);
        const auto [ok2, dup2, id2] = c.storeIncoming(in, window);
        QVERIFY(ok2);
        QCOMPARE(dup2, stored == 1);
        QCOMPARE(id2 == id1, stored == 1);
        QCOMPARE(c.inbox(0, 10).messages.size(), stored);
    }
};

// A restart with sends in flight: nothing accepted is lost, nothing is sent
// twice unless the message allowed it.
class TestRecovery : public QObject {
    Q_OBJECT
public:
    // The child processes of the tests below, killed by them: "claim" claims
    // two messages and waits; "intake" enqueues with 64 requests outstanding
    // and prints each id once it is answered.
    static int waitToBeKilled()
    {
        QTimer::singleShot(60'000, QCoreApplication::instance(), [] { QCoreApplication::exit(6); });
        return QCoreApplication::exec();
    }

    static int child(const QString& database, const QString& mode)
    {
        Store store;
        StoreOptions o;
        o.database = database;
        if (store.open(o))
            return 3;
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return 5;
        if (mode == u"deliver") {
            // 20,000 messages, then claims for eight boxes and their outcomes
            // (all sent) in turn; "c ID" once claimed, "s ID" once recorded.
            // The boxes claim again once their outcomes are in: a box's
            // claim may commit before the outcome of its last message (on
            // PostgreSQL they commit side by side), and boxes that answer
            // at once would otherwise hold more than one message each.
            int queued = 0;
            for (int i = 0; i < 20'000; ++i)
                store.enqueue(keyed(QString::number(i), {}, {}), [&](EnqueueResult) { ++queued; });
            while (queued < 20'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const QStringList boxes{QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                                    QStringLiteral("b4"), QStringLiteral("b5"), QStringLiteral("b6"),
                                    QStringLiteral("b7"), QStringLiteral("b8")};
            std::function<void(QList<Claim>, QDateTime)> claimed = [&](QList<Claim> claims, QDateTime) {
                QList<OutcomeRecord> outcomes;
                QByteArray said;
                for (const Claim& c : claims) {
                    said += "c " + QByteArray::number(c.message.id) + '\n';
                    OutcomeRecord o;
                    o.id = c.message.id;
                    o.box = c.box;
                    o.state = State::Sent;
                    outcomes << o;
                }
                out.write(said);
                out.flush();
                store.record(outcomes, [&out, outcomes, &store, &boxes, &claimed](bool ok) {
                    if (!ok)
                        std::exit(8);
                    QByteArray recorded;
                    for (const OutcomeRecord& o : outcomes)
                        recorded += "s " + QByteArray::number(o.id) + '\n';
                    out.write(recorded);
                    out.flush();
                    store.claim(boxes, claimed);
                });
            };
            store.claim(boxes, claimed);
            return waitToBeKilled();
        }
        if (mode == u"intake") {
            std::function<void()> next = [&] {
                store.enqueue(keyed(QStringLiteral("x"), {}, {}), [&](EnqueueResult r) {
                    if (r.kind != EnqueueResult::Kind::Created)
                        std::exit(7);
                    out.write(QByteArray::number(r.message.id) + '\n');
                    out.flush();
                    next();
                });
            };
            for (int i = 0; i < 64; ++i)
                next();
            return waitToBeKilled();
        }
        StoreClient c(store);
        NewMessage m;
        m.to = QStringLiteral("139");
        m.text = QStringLiteral("fail");
        c.enqueue(m);
        m.text = QStringLiteral("retry");
        m.onUnknown = OnUnknown::Retry;
        c.enqueue(m);
        if (c.claim({QStringLiteral("a"), QStringLiteral("b")}).first.size() != 2)
            return 4;
        out.write("claimed\n");
        out.flush();
        return waitToBeKilled();
    }

private:
    // Starts this program as the child `mode` on the store `database`, reads
    // its output until `enough` says so, then kills it with SIGKILL.
    static QByteArray killChild(const QString& database, const QString& mode,
                                const std::function<bool(const QByteArray&)>& enough)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GW_STORE_CHILD"), database);
        env.insert(QStringLiteral("GW_STORE_CHILD_MODE"), mode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted())
            return {};
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!enough(said) && child.state() == QProcess::Running && clock.elapsed() < 20'000) {
            child.waitForReadyRead(100);
            said += child.readAllStandardOutput();
        }
        if (child.state() != QProcess::Running)
            return {};
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        // What it wrote before it died is still in the pipe.
        return said + child.readAllStandardOutput();
    }

    void checkRecovered(const QString& database, qint64 failId, qint64 retryId)
    {
        Store store;
        StoreOptions o;
        o.database = database;
        QVERIFY(!store.open(o));
        QCOMPARE(store.recoverAfterRestart(), 2);
        QCOMPARE(store.recoverAfterRestart(), 0);
        StoreClient c(store);
        const std::optional<Message> failed = c.message(failId);
        QCOMPARE(failed->state, State::Unknown);
        QCOMPARE(failed->reason, QStringLiteral("restart"));
        QCOMPARE(states(*failed), (sl({"queued", "sending", "unknown"})));
        const std::optional<Message> retried = c.message(retryId);
        QCOMPARE(retried->state, State::Queued);
        QCOMPARE(retried->attempts, 0);
        QCOMPARE(states(*retried), (sl({"queued", "sending", "queued"})));

        const auto [claims, next] = c.claim({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, retryId);
        qint64 unknown = 0;
        for (const BoxCounts& b : c.boxCounts()) {
            unknown += b.unknown;
            QVERIFY(!b.lastReportAt.isValid());  // a restart is no report from the box
        }
        QCOMPARE(unknown, 1);
    }

private slots:
    void init() { requireBackend(); }
    // Killed amid claims and outcomes: what was answered as claimed is
    // sending or sent, what was answered as recorded is sent, no message was
    // handed out twice, and the boxes' totals agree with the messages.
    void killedDuringDelivery()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs SIGKILL");
#endif
        StoreFile f;
        const QByteArray said = killChild(f.database(), QStringLiteral("deliver"),
                                          [](const QByteArray& out) { return out.count('s') >= 1500; });
        QSet<qint64> claimed, recorded;
        for (const QByteArray& line : said.split('\n')) {
            if (line.startsWith("c "))
                claimed.insert(line.mid(2).toLongLong());
            else if (line.startsWith("s "))
                recorded.insert(line.mid(2).toLongLong());
        }
        QVERIFY(recorded.size() >= 1000);
        QVERIFY(recorded.size() < 20'000);  // killed in the middle
        {
            Peek peek(f);
            if (!onPostgres())
                QCOMPARE(peek.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
            QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM (SELECT message_id FROM history"
                                               " WHERE state = 'sending' GROUP BY message_id HAVING COUNT(*) > 1)"))
                         .toInt(),
                     0);
            QCOMPARE(peek.value(QStringLiteral("SELECT SUM(sent) FROM box_stats")).toLongLong(),
                     peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE state = 'sent'")).toLongLong());
        }
        Store store;
        QVERIFY(!store.open(f.options()));
        QVERIFY(store.recoverAfterRestart() <= 8);
        StoreClient c(store);
        for (qint64 id : std::as_const(claimed)) {
            const State state = c.message(id)->state;
            QVERIFY2(state == State::Sent || state == State::Unknown, qPrintable(QString::number(id)));
            if (recorded.contains(id))
                QCOMPARE(state, State::Sent);
        }
        QVERIFY(c.messages(State::Sending, 0, 10).messages.isEmpty());
    }

    void droppedWithSendsInFlight()
    {
        StoreFile f;
        qint64 failId = 0, retryId = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            StoreClient c(*store);
            failId = c.enqueue(QStringLiteral("fail")).message.id;
            NewMessage m;
            m.to = QStringLiteral("139");
            m.text = QStringLiteral("retry");
            m.onUnknown = OnUnknown::Retry;
            retryId = c.enqueue(m).message.id;
            QCOMPARE(c.claim({QStringLiteral("a"), QStringLiteral("b")}).first.size(), 2);
        }
        checkRecovered(f.database(), failId, retryId);
    }

    void killedWithSendsInFlight()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs SIGKILL");
#endif
        StoreFile f;
        const QByteArray said =
            killChild(f.database(), QStringLiteral("claim"), [](const QByteArray& out) { return out.contains("claimed"); });
        QVERIFY(said.contains("claimed"));
        checkRecovered(f.database(), 1, 2);
    }

    // Every message answered before the daemon was killed is in the store.
    void killedDuringIntake()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs SIGKILL");
#endif
        StoreFile f;
        const QByteArray said = killChild(f.database(), QStringLiteral("intake"),
                                          [](const QByteArray& out) { return out.count('\n') >= 3000; });
        QList<qint64> answered;
        for (const QByteArray& line : said.split('\n')) {
            if (!line.isEmpty())
                answered << line.toLongLong();
        }
        QVERIFY(answered.size() >= 3000);
        Peek peek(f);
        if (!onPostgres())
            QCOMPARE(peek.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const qint64 stored = peek.value(QStringLiteral("SELECT COUNT(*) FROM messages")).toLongLong();
        QVERIFY(stored >= answered.size());
        // Ids are given in order, so the answered ones are all at or below the highest stored.
        QCOMPARE(peek.value(QStringLiteral("SELECT MAX(id) FROM messages")).toLongLong(), stored);
        QVERIFY(*std::max_element(answered.begin(), answered.end()) <= stored);
        QCOMPARE(QSet<qint64>(answered.begin(), answered.end()).size(), answered.size());
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM history")).toLongLong(), stored);
        // The count read at open is the queue's: full at exactly that many.
        auto store = f.open(stored);
        QVERIFY(store);
        QCOMPARE(StoreClient(*store).enqueue(QStringLiteral("one more")).kind, EnqueueResult::Kind::QueueFull);
    }
};

// A store that cannot write answers with failure values and comes back
// when the cause goes.
class TestFailure : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void unwritable_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("locked by another writer") << "lock";
        // A server's files are the server's own.
        if (onPostgres())
            return;
        QTest::newRow("file removed") << "remove";
#ifdef Q_OS_UNIX
        QTest::newRow("disk full") << "full";
#endif
    }
    void unwritable()
    {
        QFETCH(QString, cause);
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 inFlight = c.enqueue(QStringLiteral("in flight")).message.id;
        const qint64 kept = c.enqueue(QStringLiteral("kept")).message.id;
        QCOMPARE(c.claim({QStringLiteral("a")}).first.size(), 1);
        const QString moved = f.path() + QStringLiteral(".away");

        std::unique_ptr<Peek> locker;
#ifdef Q_OS_UNIX
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
#endif
        // The cause goes, also when a check below fails first: the next
        // tests in this process need the file and the disk back.
        bool gone = false;
        const auto removeCause = [&] {
            if (gone)
                return;
            gone = true;
            if (cause == u"lock") {
                if (locker)
                    locker->exec(QStringLiteral("ROLLBACK"));
                locker.reset();
            } else if (cause == u"remove") {
                QFile::rename(moved, f.path());
            } else {
#ifdef Q_OS_UNIX
                ::setrlimit(RLIMIT_FSIZE, &saved);
#endif
            }
        };
        const auto guard = qScopeGuard(removeCause);
        if (cause == u"lock") {
            locker = std::make_unique<Peek>(f);
            if (onPostgres()) {
                // Every write waits for this lock, every read passes.
                QVERIFY(locker->exec(QStringLiteral("BEGIN")));
                QVERIFY(locker->exec(
                    QStringLiteral("LOCK TABLE messages, history, inbox, store_probe IN EXCLUSIVE MODE")));
            } else {
                QVERIFY(locker->exec(QStringLiteral("BEGIN IMMEDIATE")));
            }
        } else if (cause == u"remove") {
            QVERIFY(QFile::rename(f.path(), moved));
        } else {
#ifdef Q_OS_UNIX
            // Every write past the start of a file fails, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit none = saved;
            none.rlim_cur = 0;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
#endif
        }

        QVERIFY(!c.writable());
        QCOMPARE(c.enqueue(QStringLiteral("refused")).kind, EnqueueResult::Kind::StoreFailed);
        QVERIFY(!c.record(inFlight, QStringLiteral("a"), State::Sent));
        const auto [claims, next] = c.claim({QStringLiteral("b")});
        QVERIFY(claims.isEmpty());
        QVERIFY(next > QDateTime::currentDateTimeUtc());  // the caller tries again
        QCOMPARE(c.cancel(kept).first, Store::CancelResult::StoreFailed);
        // What was committed can still be read.
        QCOMPARE(c.message(kept)->state, State::Queued);
        QCOMPARE(c.messages(std::nullopt, 0, 10).messages.size(), 2);
        const Incoming in{0, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("t"), QStringLiteral("x"), {}};
        QVERIFY(!std::get<0>(c.storeIncoming(in, 0)));

        removeCause();
        QVERIFY(onPostgres() || QFileInfo::exists(f.path()));

        QVERIFY(c.writable());
        QCOMPARE(c.enqueue(QStringLiteral("after")).kind, EnqueueResult::Kind::Created);
        QVERIFY(c.record(inFlight, QStringLiteral("a"), State::Sent));
        QCOMPARE(c.message(inFlight)->state, State::Sent);
        QCOMPARE(c.message(kept)->state, State::Queued);
        const QStringList texts = [&] {
            QStringList out;
            for (const Message& m : c.messages(std::nullopt, 0, 100).messages)
                out << m.text;
            return out;
        }();
        QCOMPARE(texts, (sl({"in flight", "kept", "after"})));
        QCOMPARE(c.boxCounts().front().sent, 1);
    }
};

// One request that the database refuses fails alone; the requests committed
// with it are not lost.
class TestGroupFailure : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void refusedRequestFailsAlone()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        {
            Peek peek(f);
            QVERIFY(peek.refusePoison(QStringLiteral("messages"), QStringLiteral("text")));
        }
        constexpr int n = 50;
        QList<EnqueueResult> results;
        for (int i = 0; i < n; ++i) {
            store->enqueue(keyed(i == 25 ? QStringLiteral("poison") : QString::number(i), {}, {}),
                           [&](EnqueueResult r) { results << r; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), n, kBulkWaitMs);
        int created = 0;
        QSet<qint64> made;
        for (const EnqueueResult& r : results) {
            if (r.kind == EnqueueResult::Kind::Created) {
                ++created;
                made.insert(r.message.id);
            } else {
                QCOMPARE(r.kind, EnqueueResult::Kind::StoreFailed);
            }
        }
        QCOMPARE(created, n - 1);
        QCOMPARE(made.size(), n - 1);
        StoreClient c(*store);
        QVERIFY(c.writable());
        const Page page = c.messages(std::nullopt, 0, 1000);
        QCOMPARE(page.messages.size(), n - 1);
        for (const Message& m : page.messages)
            QVERIFY(made.contains(m.id));
        QCOMPARE(c.claim({QStringLiteral("a")}).first.size(), 1);
    }

    // Outcomes committed side by side: one the database refuses fails alone,
    // and every other applies once.
    void refusedOutcomeFailsAlone()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        {
            Peek peek(f);
            QVERIFY(peek.refusePoison(QStringLiteral("history"), QStringLiteral("detail")));
        }
        StoreClient c(*store);
        constexpr int n = 30;
        QStringList boxes;
        for (int i = 0; i < n; ++i) {
            boxes << QStringLiteral("b%1").arg(i);
            c.enqueue(QString::number(i), boxes.back());
        }
        const QList<Claim> claims = c.claim(boxes).first;
        QCOMPARE(claims.size(), n);
        QHash<qint64, bool> answers;
        qint64 poisoned = 0;
        for (int i = 0; i < n; ++i) {
            OutcomeRecord o;
            o.id = claims[i].message.id;
            o.box = claims[i].box;
            o.state = State::Sent;
            if (i == n / 2) {
                o.detail = QStringLiteral("poison");
                poisoned = o.id;
            }
            store->record({o}, [&answers, id = o.id](bool ok) { answers.insert(id, ok); });
        }
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), n, kBulkWaitMs);
        qint64 sent = 0;
        for (const Claim& claim : claims) {
            const bool refused = claim.message.id == poisoned;
            QCOMPARE(answers.value(claim.message.id), !refused);
            const std::optional<Message> m = c.message(claim.message.id);
            QCOMPARE(m->state, refused ? State::Sending : State::Sent);
            QCOMPARE(m->history.size(), refused ? 2 : 3);
        }
        for (const BoxCounts& b : c.boxCounts())
            sent += b.sent;
        QCOMPARE(sent, n - 1);
    }
};

// The reads (on SQLite a connection of their own beside the writer's) see
// every write asked for before them, answered or not.
class TestReads : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void readsSeeTheWritesAskedBeforeThem()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        constexpr int n = 200;
        for (int i = 0; i < n; ++i)
            QCOMPARE(c.enqueue(QString::number(i)).kind, EnqueueResult::Kind::Created);
        const QList<Claim> claims = c.claim({QStringLiteral("a")}).first;
        QCOMPARE(claims.size(), 1);
        // Each outcome asked for and, before it is answered, its message read
        // and the next claimed.
        QList<std::optional<Message>> seen;
        qint64 id = claims.front().message.id;
        for (int i = 0; i < n; ++i) {
            OutcomeRecord o;
            o.id = id;
            o.box = QStringLiteral("a");
            o.state = State::Sent;
            o.counted = true;
            store->record({o});
            store->message(id, [&](std::optional<Message> m) { seen << m; });
            if (i + 1 == n)
                break;
            const auto next = c.claim({QStringLiteral("a")}).first;
            QCOMPARE(next.size(), 1);
            id = next.front().message.id;
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), n, kBulkWaitMs);
        for (const std::optional<Message>& m : std::as_const(seen)) {
            QVERIFY(m);
            QCOMPARE(m->state, State::Sent);
        }
        QCOMPARE(c.boxCounts().front().sent, n);
    }

    // The counts by state as the status page and /metrics keep them: the
    // settled ones added up look after look, the rest counted at each. On a
    // shared queue another daemon's intake may still commit a message below
    // ids already settled; it is counted all the same, once, and once no
    // such intake is under way a look no longer counts the settled history.
    void statsCountEveryMessageOnce()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        Peek peek(f);
        Peek intake(f);  // on PostgreSQL, another daemon's intake
        qint64 settledBelow = 1;
        StatsMark mark;
        QMap<State, qint64> settled;
        const auto look = [&] {
            auto [ok, stats] = gw::test::await<bool, QueueStats>(
                [&](auto done) { store->stats(settledBelow, mark, done); });
            QMap<State, qint64> totals = settled;
            if (!ok)
                return QMap<State, qint64>{{State::Queued, -1}};
            for (auto it = stats.newlySettled.cbegin(); it != stats.newlySettled.cend(); ++it)
                settled[it.key()] += it.value();
            settledBelow = stats.settledBelow;
            mark = stats.mark;
            totals = settled;
            for (auto it = stats.unsettled.cbegin(); it != stats.unsettled.cend(); ++it)
                totals[it.key()] += it.value();
            totals.removeIf([](auto it) { return it.value() == 0; });
            return totals;
        };
        const auto truth = [&] {
            QMap<State, qint64> out;
            for (State state : {State::Queued, State::Sending, State::Sent, State::Failed}) {
                const qint64 n = peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE state = '%1'")
                                                .arg(stateName(state)))
                                     .toLongLong();
                if (n > 0)
                    out.insert(state, n);
            }
            return out;
        };
        const auto same = [&](const QMap<State, qint64>& looked, const QMap<State, qint64>& counted) {
            QStringList a, b;
            for (auto it = looked.cbegin(); it != looked.cend(); ++it)
                a << QStringLiteral("%1 %2").arg(stateName(it.key())).arg(it.value());
            for (auto it = counted.cbegin(); it != counted.cend(); ++it)
                b << QStringLiteral("%1 %2").arg(stateName(it.key())).arg(it.value());
            if (a != b)
                qWarning("looked: %s; in the table: %s", qPrintable(a.join(u", ")), qPrintable(b.join(u", ")));
            return a == b;
        };
        const auto sendOldest = [&](State outcome) {
            const QList<Claim> claims = c.claim({QStringLiteral("a")}).first;
            return claims.size() == 1 && c.record(claims[0].message.id, QStringLiteral("a"), outcome);
        };
        for (int i = 0; i < 4; ++i)
            QCOMPARE(c.enqueue(QString::number(i)).kind, EnqueueResult::Kind::Created);
        QVERIFY(sendOldest(State::Sent));
        QVERIFY(sendOldest(State::Failed));
        QVERIFY(same(look(), truth()));
        if (onPostgres()) {
            // Another daemon's intake, its id drawn and not yet committed.
            QVERIFY(intake.exec(QStringLiteral("BEGIN")));
            QVERIFY(intake.exec(QStringLiteral(
                "INSERT INTO messages (to_number, text, box, assigned_box, state, lane, reason, attempts,"
                " on_unknown, created_at, updated_at, due_at) VALUES"
                " ('13900000000', 'late', '', '', 'queued', 0, '', 0, 'fail', 0, 0, 0)")));
        }
        QVERIFY(c.enqueue(QStringLiteral("after")).kind == EnqueueResult::Kind::Created);
        QVERIFY(sendOldest(State::Sent));
        QVERIFY(sendOldest(State::Sent));
        QVERIFY(sendOldest(State::Sent));
        for (int i = 0; i < 3; ++i)
            QVERIFY(same(look(), truth()));
        if (onPostgres()) {
            QVERIFY(intake.exec(QStringLiteral("COMMIT")));
            QVERIFY(same(look(), truth()));
            QVERIFY(sendOldest(State::Sent));  // the late one
        }
        QVERIFY(same(look(), truth()));
        QVERIFY(same(look(), truth()));
        // Nothing is queued or sending now: every message is below the
        // settled bound, and the looks from now on count none of them.
        const qint64 last = peek.value(QStringLiteral("SELECT MAX(id) FROM messages")).toLongLong();
        QVERIFY2(settledBelow > last, qPrintable(QStringLiteral("settled below %1, the last message %2")
                                                     .arg(settledBelow)
                                                     .arg(last)));
    }
};

// The hot statements walk their index, never the queue.
class TestPlans : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void walksItsIndex_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("index");
        for (const sql::stmt::Planned& p : sql::stmt::kPlanned)
            QTest::newRow(qPrintable(p.name.toString())) << sql::forDialect(p.sql, sql::Dialect::Sqlite) << p.index.toString();
    }
    void walksItsIndex()
    {
        SQLITE_ONLY("the plans checked are SQLite's; PostgreSQL plans by its statistics");
        QFETCH(QString, sql);
        QFETCH(QString, index);
        StoreFile f;
        QVERIFY(f.open());
        const QString name = QStringLiteral("plans");
        QString plan;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(f.path());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql));
            for (qsizetype i = 0; i < sql.count(u'?'); ++i)
                q.addBindValue(QVariant());
            QVERIFY(q.exec());
            while (q.next())
                plan += q.value(3).toString() + u'\n';
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY2(plan.contains(index), qPrintable(plan));
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE FOR ORDER BY")), qPrintable(plan));
        // A scan is only of a lane's own index (a first row, or the few waiting).
        for (const QString& step : plan.split(u'\n')) {
            if (step.startsWith(QStringLiteral("SCAN messages")))
                QVERIFY2(step.contains(QStringLiteral("messages_ready_"))
                             || step.contains(QStringLiteral("messages_waiting_due")),
                         qPrintable(plan));
            if (step.startsWith(QStringLiteral("SCAN webhook_events")) || step.startsWith(QStringLiteral("SCAN e")))
                QVERIFY2(step.contains(QStringLiteral("webhook_events_")), qPrintable(plan));
        }
    }
};

// Random orders of every request, with restarts between them: the counts the
// store keeps in memory always agree with the rows, and the claim rules hold.
// The seed is printed; NC_RANDOM_SEED=<seed> replays a run.
class TestRandomOrder : public QObject {
    Q_OBJECT
private slots:
    void init() { requireBackend(); }
    void countsAgreeWithRows()
    {
        bool ok = false;
        const quint32 given = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
        const quint32 seed = ok ? given : QRandomGenerator::system()->generate();
        qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", seed, seed);
        QRandomGenerator random(seed);
        const auto pick = [&](const QStringList& from) { return from[int(random.bounded(from.size()))]; };

        StoreFile f;
        constexpr qint64 maxQueued = 40;
        auto store = f.open(maxQueued);
        QVERIFY(store);
        Peek peek(f);
        const QStringList boxes = sl({"a", "b", "c"});
        QHash<QString, qint64> inFlight;  // box -> message
        qint64 made = 0;

        const auto queuedRows = [&] {
            return peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE state = 'queued'")).toLongLong();
        };
        for (int step = 0; step < 600; ++step) {
            StoreClient c(*store);
            const quint32 op = random.bounded(100);
            const QString context = QStringLiteral("step %1, seed %2").arg(step).arg(seed);
            if (op < 35) {
                NewMessage m;
                m.to = QStringLiteral("139");
                m.text = QString::number(step);
                m.box = random.bounded(4) == 0 ? pick(boxes) : QString();
                m.assignedBox = random.bounded(2) == 0 ? pick(boxes) : QString();
                if (random.bounded(5) == 0)
                    m.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(random.bounded(30));
                const bool full = queuedRows() >= maxQueued;
                const EnqueueResult r = c.enqueue(m);
                QVERIFY2(r.kind == (full ? EnqueueResult::Kind::QueueFull : EnqueueResult::Kind::Created),
                         qPrintable(context));
                if (r.kind == EnqueueResult::Kind::Created)
                    made = r.message.id;
            } else if (op < 60) {
                QStringList free;
                for (const QString& b : boxes) {
                    if (!inFlight.contains(b))
                        free << b;
                }
                const QDateTime before = QDateTime::currentDateTimeUtc();
                const auto [claims, next] = c.claim(free);
                for (const Claim& claim : claims) {
                    QVERIFY2(free.contains(claim.box) && !inFlight.contains(claim.box), qPrintable(context));
                    QVERIFY2(claim.message.box.isEmpty() || claim.message.box == claim.box, qPrintable(context));
                    QVERIFY2(!claim.message.expiresAt.isValid() || claim.message.expiresAt > before.addMSecs(-1),
                             qPrintable(context));
                    QVERIFY2(claim.message.dueAt <= QDateTime::currentDateTimeUtc(), qPrintable(context));
                    inFlight.insert(claim.box, claim.message.id);
                }
            } else if (op < 85) {
                if (inFlight.isEmpty())
                    continue;
                const QString box = pick(inFlight.keys());
                const qint64 id = inFlight.take(box);
                const State states[] = {State::Sent, State::Failed, State::Unknown, State::Queued, State::Queued};
                const State state = states[random.bounded(5)];
                QDateTime due;
                if (state == State::Queued && random.bounded(2) == 0)
                    due = QDateTime::currentDateTimeUtc().addMSecs(random.bounded(2) ? 20 : 3'600'000);
                QVERIFY2(c.record(id, box, state, random.bounded(2) == 0, due), qPrintable(context));
                QCOMPARE(c.message(id)->state, state);
            } else if (op < 92) {
                const qint64 id = 1 + random.bounded(made + 1);
                const auto [result, m] = c.cancel(id);
                if (result == Store::CancelResult::NotQueued)
                    QVERIFY2(m.state != State::Queued, qPrintable(context));
            } else if (op < 97) {
                QVERIFY2(c.releaseBox(pick(boxes)) >= 0, qPrintable(context));
            } else {
                store.reset();
                store = f.open(maxQueued);
                QVERIFY(store);
                QVERIFY(store->recoverAfterRestart() == inFlight.size());
                inFlight.clear();
            }

            // The store's own counts against the rows.
            StoreClient after(*store);
            QHash<QString, qint64> waiting;
            for (const BoxCounts& b : after.boxCounts())
                waiting.insert(b.box, b.waiting);
            for (const QString& b : boxes) {
                const qint64 rows = peek.value(QStringLiteral("SELECT COUNT(*) FROM messages"
                                                              " WHERE state = 'queued' AND assigned_box = '%1'")
                                                   .arg(b))
                                        .toLongLong();
                QVERIFY2(waiting.value(b) == rows, qPrintable(context + QStringLiteral(", box ") + b));
            }
            QVERIFY2(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages"
                                               " WHERE (state = 'queued') <> (lane IS NOT NULL)"))
                             .toInt()
                         == 0,
                     qPrintable(context));
            QVERIFY2(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE box <> '' AND assigned_box <> box"))
                             .toInt()
                         == 0,
                     qPrintable(context));
            QVERIFY2(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE state = 'sending'")).toLongLong()
                         == inFlight.size(),
                     qPrintable(context));
        }
        qInfo("seed was %u", seed);
    }
};


// How the configuration's database text is read; no server is needed.
class TestTarget : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");  // sqlite: the path; postgres: "keyword=value|..."
        QTest::newRow("sqlite file") << "sqlite:/var/lib/ncsmsd/ncsmsd.db" << true << "/var/lib/ncsmsd/ncsmsd.db";
        QTest::newRow("sqlite without a file") << "sqlite:" << false << "";
        QTest::newRow("uri, socket folder as a parameter")
            << "postgresql://ncsmsd@/queue?host=/run/postgresql" << true
            << "user=ncsmsd|dbname=queue|host=/run/postgresql";
        QTest::newRow("uri, host, port and password")
            << "postgres://gw:s%40cret@db.example:5433/queue" << true
            << "user=gw|password=s@cret|host=db.example|port=5433|dbname=queue";
        QTest::newRow("uri, socket folder as the host")
            << "postgresql://%2Frun%2Fpostgresql/queue" << true << "host=/run/postgresql|dbname=queue";
        QTest::newRow("uri, ipv6 host") << "postgresql://[::1]:5432/q" << true << "host=::1|port=5432|dbname=q";
        QTest::newRow("uri, several parameters")
            << "postgresql:///q?host=/tmp&application_name=ncsmsd" << true
            << "dbname=q|host=/tmp|application_name=ncsmsd";
        QTest::newRow("uri, two hosts") << "postgresql://a,b/q" << false << "";
        QTest::newRow("uri, unclosed ipv6") << "postgresql://[::1/q" << false << "";
        QTest::newRow("uri, parameter without value") << "postgresql:///q?host" << false << "";
        QTest::newRow("keywords") << "host=/run/postgresql dbname=ncsmsd" << true
                                  << "host=/run/postgresql|dbname=ncsmsd";
        QTest::newRow("keywords, spaces and quotes")
            << "host = /run/postgresql  dbname='my queue' password='it\\'s'" << true
            << "host=/run/postgresql|dbname=my queue|password=it's";
        QTest::newRow("keywords, unclosed quote") << "host='/run dbname=q" << false << "";
        QTest::newRow("keywords, no =") << "host=/run dbname" << false << "";
        QTest::newRow("keywords, ; in an option") << "host=/run application_name=a;b" << false << "";
        QTest::newRow("another database") << "mysql://x/q" << false << "";
        QTest::newRow("a bare path") << "/var/lib/ncsmsd.db" << false << "";
    }
    void parse()
    {
        QFETCH(QString, database);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QString why;
        const std::optional<sql::Target> t = sql::parseTarget(database, &why);
        QCOMPARE(t.has_value(), ok);
        if (!t) {
            QVERIFY(!why.isEmpty());
            return;
        }
        if (t->dialect == sql::Dialect::Sqlite) {
            QCOMPARE(t->path, expected);
            return;
        }
        QStringList got;
        for (const auto& [keyword, value] : t->parameters)
            got << keyword + u'=' + value;
        QCOMPARE(got.join(u'|'), expected);
        QVERIFY2(!t->description().contains(u"password"), qPrintable(t->description()));
    }

    // A password never reaches a log or an answer: not in the description,
    // not in a refusal, not in the reason a server gives.
    void passwordNeverShown_data()
    {
        QTest::addColumn<QString>("database");
        QTest::newRow("uri") << "postgresql://gw:Zq7secret@/q?host=/nonexistent/ncsmsd";
        QTest::newRow("keywords") << "host=/nonexistent/ncsmsd dbname=q password=Zq7secret";
        QTest::newRow("refused uri") << "postgresql://gw:Zq7secret@a,b/q";
        QTest::newRow("refused keywords") << "host=/x password=Zq7secret application_name=a;b";
    }
    void passwordNeverShown()
    {
        QFETCH(QString, database);
        QString why;
        const std::optional<sql::Target> t = sql::parseTarget(database, &why);
        QVERIFY2(!why.contains(u"Zq7secret"), qPrintable(why));
        if (!t)
            return;
        QVERIFY(!t->description().contains(u"Zq7secret"));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt SQL has no PostgreSQL driver");
        Store store;
        StoreOptions o;
        o.database = database;
        const std::optional<QString> error = store.open(o);
        QVERIFY(error);
        QVERIFY2(!error->contains(u"Zq7secret"), qPrintable(*error));
    }
};

// What only a shared server has: other daemons on the same queue, the
// server's own restarts, its ways of naming a database.
class TestPostgres : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (!onPostgres())
            QSKIP("PostgreSQL's alone (NC_STORE_BACKEND=postgresql)");
        requireBackend();
    }

    void opensByUriAndKeywords()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        const qint64 id = StoreClient(*store).enqueue(QStringLiteral("by keywords")).message.id;
        store.reset();

        const QString dbname = f.pg.section(QStringLiteral("dbname="), 1).section(u' ', 0, 0);
        const QString uri = QStringLiteral("postgresql://%1@/%2?host=%3")
                                .arg(gw::test::PgCluster::user(), dbname,
                                     QString::fromLatin1(QUrl::toPercentEncoding(
                                         gw::test::PgCluster::shared().socketDir())));
        Store byUri;
        StoreOptions o = f.options();
        o.database = uri;
        const auto error = byUri.open(o);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(StoreClient(byUri).message(id)->text, QStringLiteral("by keywords"));
    }

    // Two daemons starting together on a new database: one migrates, the
    // other waits for it and finds the schema made.
    void concurrentMigration()
    {
        StoreFile f;
        Store first, second;
        std::optional<QString> firstError, secondError;
        std::thread other([&] { secondError = second.open(f.options()); });
        firstError = first.open(f.options());
        other.join();
        QVERIFY2(!firstError, qPrintable(firstError.value_or(QString())));
        QVERIFY2(!secondError, qPrintable(secondError.value_or(QString())));
        Peek peek(f);
        // Each migration once.
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(), sql::latestSchemaVersion());
        QCOMPARE(StoreClient(second).enqueue(QStringLiteral("x")).kind, EnqueueResult::Kind::Created);
    }

    // Two stores (two daemons) claiming from one queue at once, each for its
    // own boxes: every message is taken once, by one of them, and a message
    // pinned to a box goes to the daemon that has the box.
    void twoStoresNeverTakeTheSameMessage()
    {
        StoreFile f;
        auto one = f.open();
        QVERIFY(one);
        constexpr int n = 3000;
        int answered = 0;
        QSet<qint64> pinnedToB1;
        for (int i = 0; i < n; ++i) {
            NewMessage m;
            m.to = QStringLiteral("139");
            m.text = QString::number(i);
            if (i % 50 == 0)
                m.box = QStringLiteral("b1");
            one->enqueue(m, [&, pinned = !m.box.isEmpty()](EnqueueResult r) {
                ++answered;
                if (pinned)
                    pinnedToB1.insert(r.message.id);
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, n, kBulkWaitMs);
        auto two = f.open();
        QVERIFY(two);

        struct Daemon {
            Store* store;
            QStringList boxes;
            QHash<qint64, QString> took;
            bool idle = false;
        };
        Daemon a{one.get(), sl({"a1", "a2", "a3", "a4"}), {}};
        Daemon b{two.get(), sl({"b1", "b2", "b3", "b4"}), {}};
        int duplicates = 0;
        std::function<void(Daemon&)> round = [&](Daemon& d) {
            d.store->claim(d.boxes, [&](QList<Claim> claims, QDateTime) {
                QList<OutcomeRecord> outcomes;
                for (const Claim& c : claims) {
                    if (a.took.contains(c.message.id) || b.took.contains(c.message.id))
                        ++duplicates;
                    d.took.insert(c.message.id, c.box);
                    OutcomeRecord o;
                    o.id = c.message.id;
                    o.box = c.box;
                    o.state = State::Sent;
                    outcomes << o;
                }
                if (claims.isEmpty()) {
                    d.idle = true;
                    return;
                }
                d.store->record(outcomes, [&](bool ok) {
                    QVERIFY(ok);
                    round(d);
                });
            });
        };
        round(a);
        round(b);
        QTRY_VERIFY_WITH_TIMEOUT(a.idle && b.idle, 60'000);
        QCOMPARE(duplicates, 0);
        QCOMPARE(a.took.size() + b.took.size(), n);
        // Both had a share of the unpinned ones.
        QVERIFY2(a.took.size() > n / 10 && b.took.size() > n / 10,
                 qPrintable(QStringLiteral("%1 and %2").arg(a.took.size()).arg(b.took.size())));
        for (qint64 id : std::as_const(pinnedToB1))
            QCOMPARE(b.took.value(id), QStringLiteral("b1"));
        Peek peek(f);
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE state = 'sent'")).toInt(), n);
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM history WHERE state = 'sending'")).toInt(), n);
    }

    // A daemon that stops renewing (it died): once its leases run out,
    // another daemon settles its sends, the unknown as unknown and the
    // retry queued again for any box; while it renews, nothing is touched.
    void leases_data()
    {
        QTest::addColumn<bool>("renew");
        QTest::newRow("renewed, kept") << true;
        QTest::newRow("not renewed, settled") << false;
    }
    void leases()
    {
        QFETCH(bool, renew);
        StoreFile f;
        StoreOptions east = f.options();
        east.name = QStringLiteral("east");
        // Long beside a loaded machine's stalls; renewed five times a lease.
        east.lease = std::chrono::milliseconds(2'000);
        StoreOptions west = east;
        west.name = QStringLiteral("west");
        Store a, b;
        QVERIFY(!a.open(east));
        QVERIFY(!b.open(west));
        StoreClient ca(a), cb(b);
        const qint64 failId = ca.enqueue(QStringLiteral("fail")).message.id;
        NewMessage retry;
        retry.to = QStringLiteral("139");
        retry.text = QStringLiteral("retry");
        retry.onUnknown = OnUnknown::Retry;
        retry.assignedBox = QStringLiteral("e1");
        const qint64 retryId = ca.enqueue(retry).message.id;
        QCOMPARE(ca.claim({QStringLiteral("e1"), QStringLiteral("e2")}).first.size(), 2);
        {
            Peek peek(f);
            QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages WHERE claimed_by = 'east'"
                                               " AND lease_until IS NOT NULL")).toInt(), 2);
        }
        const auto settle = [](Store& s) {
            return std::get<0>(gw::test::await<qint64>([&](auto done) { s.settleExpiredLeases(done); }));
        };
        const auto renewOf = [](Store& s) {
            return std::get<0>(gw::test::await<qint64>([&](auto done) { s.renewLeases(done); }));
        };
        QCOMPARE(settle(b), 0);  // not run out yet
        for (int i = 0; i < 6; ++i) {
            QTest::qWait(400);
            if (renew)
                QCOMPARE(renewOf(a), 2);
        }
        QCOMPARE(renewOf(b), 0);  // west holds none
        if (renew) {
            QCOMPARE(settle(b), 0);
            QCOMPARE(cb.message(failId)->state, State::Sending);
            return;
        }
        QCOMPARE(settle(b), 2);
        QCOMPARE(settle(b), 0);
        const std::optional<Message> failed = cb.message(failId);
        QCOMPARE(failed->state, State::Unknown);
        QCOMPARE(failed->reason, QStringLiteral("leaseExpired"));
        QCOMPARE(failed->history.back().detail, QStringLiteral("leaseExpired (east)"));
        const std::optional<Message> again = cb.message(retryId);
        QCOMPARE(again->state, State::Queued);
        QCOMPARE(again->assignedBox, QString());
        QCOMPARE(states(*again), (sl({"queued", "sending", "queued"})));
        // West's box takes the retry, and east's late outcomes are dropped:
        // also the one for the retry, though west's box has the name of
        // east's (each daemon is told of such a name at its start).
        const auto [claims, next] = cb.claim({QStringLiteral("e1")});
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, retryId);
        QVERIFY(ca.record(failId, QStringLiteral("e1"), State::Sent));
        QVERIFY(ca.record(failId, QStringLiteral("e2"), State::Sent));
        QVERIFY(ca.record(retryId, QStringLiteral("e1"), State::Sent));
        QCOMPARE(cb.message(failId)->state, State::Unknown);
        QCOMPARE(cb.message(retryId)->state, State::Sending);
        QVERIFY(cb.record(retryId, QStringLiteral("e1"), State::Sent));
        QCOMPARE(cb.message(retryId)->state, State::Sent);
        qint64 unknown = 0;
        for (const BoxCounts& box : cb.boxCounts())
            unknown += box.unknown;
        QCOMPARE(unknown, 1);
    }

    // Each daemon's boxes as the others see them: a row per daemon and box,
    // replaced at its start (a box taken out of its configuration goes),
    // written again as a box changes; a box name that two daemons have is
    // told at the start.
    void boxesOfEveryDaemon()
    {
        StoreFile f;
        StoreOptions east = f.options();
        east.name = QStringLiteral("east");
        StoreOptions west = east;
        west.name = QStringLiteral("west");
        Store a, b;
        QVERIFY(!a.open(east));
        QVERIFY(!b.open(west));
        const auto row = [](const char* name, const char* state) {
            DaemonBox r;
            r.box = QString::fromUtf8(name);
            r.address = QStringLiteral("10.0.0.1");
            r.port = 1234;
            r.transport = QStringLiteral("udp");
            r.state = QString::fromUtf8(state);
            r.up = r.state == u"up";
            r.parked = r.state == u"parked";
            return r;
        };
        const auto registerAs = [](Store& s, QList<DaemonBox> rows) {
            return gw::test::await<bool, QStringList>([&](auto done) { s.registerBoxes(rows, done); });
        };
        const auto listed = [](Store& s) {
            const auto [ok, rows] = gw::test::await<bool, QList<DaemonBox>>([&](auto done) { s.daemonBoxes(done); });
            QStringList out;
            for (const DaemonBox& r : rows)
                out << QStringLiteral("%1/%2 %3 %4").arg(r.daemon, r.box, r.state).arg(r.inFlight);
            return ok ? out : QStringList{QStringLiteral("failed")};
        };
        QCOMPARE(registerAs(a, {row("e1", "up"), row("e2", "down"), row("old", "up")}),
                 std::make_tuple(true, QStringList()));
        // West has a box of east's name: told, and both rows kept.
        QCOMPARE(registerAs(b, {row("w1", "up"), row("e1", "up")}),
                 std::make_tuple(true, sl({"e1 (also east's)"})));
        QCOMPARE(listed(b), sl({"east/e1 up 0", "east/e2 down 0", "east/old up 0", "west/e1 up 0", "west/w1 up 0"}));

        // East restarts without `old`; then e2 comes up with a send out.
        QCOMPARE(std::get<0>(registerAs(a, {row("e1", "up"), row("e2", "down")})), true);
        DaemonBox e2 = row("e2", "up");
        e2.inFlight = 1;
        QVERIFY(std::get<0>(gw::test::await<bool>([&](auto done) { a.publishBoxes({e2}, done); })));
        QCOMPARE(listed(a), sl({"east/e1 up 0", "east/e2 up 1", "west/e1 up 0", "west/w1 up 0"}));
        // Stamped with the writer's clock, which the readers' staleness needs.
        const auto [ok, rows] = gw::test::await<bool, QList<DaemonBox>>([&](auto done) { a.daemonBoxes(done); });
        QVERIFY(ok);
        for (const DaemonBox& r : rows)
            QVERIFY2(qAbs(r.updatedAt.msecsTo(QDateTime::currentDateTimeUtc())) < 60'000, qPrintable(r.box));
    }

    // Intake of a message pinned to a box that is not this daemon's: taken
    // when another daemon registered the box, and then sent by that daemon
    // alone; refused when no daemon has it.
    void pinnedToAnotherDaemonsBox()
    {
        StoreFile f;
        StoreOptions east = f.options();
        east.name = QStringLiteral("east");
        StoreOptions west = east;
        west.name = QStringLiteral("west");
        Store a, b;
        QVERIFY(!a.open(east));
        QVERIFY(!b.open(west));
        DaemonBox w1;
        w1.box = QStringLiteral("w1");
        w1.address = QStringLiteral("10.0.0.2");
        w1.transport = QStringLiteral("udp");
        w1.state = QStringLiteral("up");
        w1.up = true;
        const auto registered = gw::test::await<bool, QStringList>([&](auto done) { b.registerBoxes({w1}, done); });
        QVERIFY(std::get<0>(registered));
        StoreClient ca(a), cb(b);
        const auto pinned = [](const char* box) {
            NewMessage m;
            m.to = QStringLiteral("139");
            m.text = QStringLiteral("for ") + QString::fromUtf8(box);
            m.box = QString::fromUtf8(box);
            m.assignedBox = m.box;
            m.boxElsewhere = true;
            return m;
        };
        QCOMPARE(ca.enqueue(pinned("nowhere")).kind, EnqueueResult::Kind::UnknownBox);
        const EnqueueResult r = ca.enqueue(pinned("w1"));
        QCOMPARE(r.kind, EnqueueResult::Kind::Created);
        QCOMPARE(r.message.box, QStringLiteral("w1"));
        // East's idle boxes leave it for west's.
        QCOMPARE(ca.claim(sl({"e1", "e2"})).first.size(), 0);
        const auto [claims, next] = cb.claim(sl({"w1"}));
        QCOMPARE(claims.size(), 1);
        QCOMPARE(claims[0].message.id, r.message.id);
        Peek peek(f);
        QCOMPARE(peek.value(QStringLiteral("SELECT claimed_by FROM messages WHERE id = %1").arg(r.message.id)).toString(),
                 QStringLiteral("west"));
        QCOMPARE(peek.value(QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 1);
    }

    // A message posted to one daemon wakes the others: the notification goes
    // out with the intake's commit and reaches every listening store.
    void postedMessageWakesTheOthers()
    {
        StoreFile f;
        StoreOptions east = f.options();
        east.name = QStringLiteral("east");
        StoreOptions west = east;
        west.name = QStringLiteral("west");
        Store a, b;
        QVERIFY(!a.open(east));
        QVERIFY(!b.open(west));
        QVERIFY(a.isShared() && b.isShared());
        QSignalSpy woken(&b, &Store::messagesQueued);
        // The listener connects on a thread of its own: its first look has
        // to have subscribed before a notification can reach it.
        QTest::qWait(500);
        woken.clear();
        QCOMPARE(StoreClient(a).enqueue(QStringLiteral("wake west")).kind, EnqueueResult::Kind::Created);
        QTRY_VERIFY_WITH_TIMEOUT(woken.count() >= 1, 20'000);
        // A claim that made nothing ready tells nobody.
        woken.clear();
        QCOMPARE(StoreClient(a).claim(sl({"e1"})).first.size(), 1);
        QTest::qWait(500);
        QCOMPARE(woken.count(), 0);
    }

    // A daemon's restart settles its own sends, not another's still in flight.
    void restartSettlesOnlyOwnSends()
    {
        StoreFile f;
        StoreOptions east = f.options();
        east.name = QStringLiteral("east");
        StoreOptions west = east;
        west.name = QStringLiteral("west");
        Store a, b;
        QVERIFY(!a.open(east));
        QVERIFY(!b.open(west));
        StoreClient ca(a), cb(b);
        const qint64 eastId = ca.enqueue(QStringLiteral("east's")).message.id;
        QCOMPARE(ca.claim({QStringLiteral("e1")}).first.size(), 1);
        const qint64 westId = cb.enqueue(QStringLiteral("west's")).message.id;
        QCOMPARE(cb.claim({QStringLiteral("w1")}).first.size(), 1);
        QCOMPARE(b.recoverAfterRestart(), 1);
        QCOMPARE(cb.message(westId)->state, State::Unknown);
        QCOMPARE(cb.message(eastId)->state, State::Sending);
        QVERIFY(ca.record(eastId, QStringLiteral("e1"), State::Sent));
        QCOMPARE(cb.message(eastId)->state, State::Sent);
    }

    // The server goes away and comes back: the store fails its writes
    // meanwhile, then opens a new connection and has lost nothing committed.
    void serverRestart()
    {
        StoreFile f;
        auto store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const qint64 before = c.enqueue(QStringLiteral("before")).message.id;
        QVERIFY(gw::test::PgCluster::shared().restart());
        QElapsedTimer clock;
        clock.start();
        bool back = false;
        while (!back && clock.elapsed() < 15'000) {
            back = c.writable();
            if (!back)
                QTest::qWait(100);
        }
        QVERIFY(back);
        QCOMPARE(c.enqueue(QStringLiteral("after")).kind, EnqueueResult::Kind::Created);
        QCOMPARE(c.message(before)->text, QStringLiteral("before"));
        QCOMPARE(c.messages(std::nullopt, 0, 10).messages.size(), 2);
    }
};

// The pruning of what is settled: which rows go, in batches, on its own and
// beside another daemon's.
class TestRetention : public QObject {
    Q_OBJECT

    static constexpr qint64 kDay = 86'400'000;

    static Retention retention()
    {
        Retention r;
        r.messages = std::chrono::milliseconds(30 * kDay);
        r.inbox = std::chrono::milliseconds(30 * kDay);
        r.events = std::chrono::milliseconds(7 * kDay);
        return r;
    }
    // A daemon's store that prunes on its own between its groups.
    static StoreOptions keeping(const StoreFile& f)
    {
        StoreOptions o = f.options();
        o.retention = retention();
        return o;
    }
    // The schema made by a store that is then closed, so that rows written
    // behind its back are counted when it opens again.
    static bool migrated(const StoreFile& f)
    {
        Store store;
        return !store.open(f.options());
    }
    static QString insertMessage(const QString& state, const QString& lane, qint64 updatedAt, const QString& from = {})
    {
        return QStringLiteral("INSERT INTO messages (to_number, text, box, assigned_box, state, lane, reason, attempts,"
                              " on_unknown, created_at, updated_at, due_at) SELECT '13900000000', 'x', '', '', '%1',"
                              " %2, '', 1, 'fail', %3, %3, %3%4")
            .arg(state, lane)
            .arg(updatedAt)
            .arg(from);
    }
    static QString insertEvent(const QString& state, const QString& lane, qint64 updatedAt)
    {
        return QStringLiteral("INSERT INTO webhook_events (webhook_id, type, subject_id, at, state, lane, attempts,"
                              " due_at, since, claimed_by, last_error, updated_at) VALUES (1, 'message.sent', 1, %3,"
                              " '%1', %2, 1, %3, %3, '', '', %3)")
            .arg(state, lane)
            .arg(updatedAt);
    }
    static QString insertInbox(qint64 receivedAt)
    {
        return QStringLiteral("INSERT INTO inbox (box, from_number, box_time, text, received_at)"
                              " VALUES ('a', '13800000000', '27/01/05,10:00:00+32', 'hi', %1)")
            .arg(receivedAt);
    }

private slots:
    void init() { requireBackend(); }

    void keepsWhatIsNotSettledAndOld_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("lane");
        QTest::addColumn<qint64>("ageDays");
        QTest::addColumn<bool>("kept");
        for (const char* state : {"sent", "failed", "expired", "cancelled", "unknown"})
            QTest::addRow("messages %s old", state) << u"messages"_s << QString::fromLatin1(state) << u"NULL"_s
                                                    << qint64(31) << false;
        QTest::newRow("messages sent young") << u"messages"_s << u"sent"_s << u"NULL"_s << qint64(29) << true;
        QTest::newRow("messages queued old") << u"messages"_s << u"queued"_s << u"0"_s << qint64(31) << true;
        QTest::newRow("messages waiting old") << u"messages"_s << u"queued"_s << u"1"_s << qint64(31) << true;
        QTest::newRow("messages sending old") << u"messages"_s << u"sending"_s << u"NULL"_s << qint64(31) << true;
        QTest::newRow("inbox old") << u"inbox"_s << QString() << QString() << qint64(31) << false;
        QTest::newRow("inbox young") << u"inbox"_s << QString() << QString() << qint64(29) << true;
        QTest::newRow("events delivered old") << u"webhook_events"_s << u"delivered"_s << u"NULL"_s << qint64(8)
                                              << false;
        QTest::newRow("events failed old") << u"webhook_events"_s << u"failed"_s << u"NULL"_s << qint64(8) << false;
        QTest::newRow("events delivered young") << u"webhook_events"_s << u"delivered"_s << u"NULL"_s << qint64(6)
                                                << true;
        QTest::newRow("events due old") << u"webhook_events"_s << u"pending"_s << u"0"_s << qint64(8) << true;
        QTest::newRow("events waiting old") << u"webhook_events"_s << u"pending"_s << u"1"_s << qint64(8) << true;
        QTest::newRow("events held old") << u"webhook_events"_s << u"pending"_s << u"2"_s << qint64(8) << true;
    }
    void keepsWhatIsNotSettledAndOld()
    {
        QFETCH(QString, table);
        QFETCH(QString, state);
        QFETCH(QString, lane);
        QFETCH(qint64, ageDays);
        QFETCH(bool, kept);
        StoreFile f;
        QVERIFY(migrated(f));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 at = now - ageDays * kDay;
        {
            Peek peek(f);
            // The row under test, then a young one after it: a table's newest
            // row is never pruned.
            if (table == u"messages") {
                QVERIFY(peek.exec(insertMessage(state, lane, at)));
                QVERIFY(peek.exec(u"INSERT INTO history (message_id, at, state, detail) VALUES (1, %1, '%2', '')"_s
                                      .arg(at)
                                      .arg(state)));
                QVERIFY(peek.exec(insertMessage(u"sent"_s, u"NULL"_s, now)));
            } else if (table == u"inbox") {
                QVERIFY(peek.exec(insertInbox(at)));
                QVERIFY(peek.exec(insertInbox(now)));
            } else {
                QVERIFY(peek.exec(insertEvent(state, lane, at)));
                QVERIFY(peek.exec(insertEvent(u"delivered"_s, u"NULL"_s, now)));
            }
        }
        Store store;
        QVERIFY(!store.open(f.options()));
        const Pruned p = store.pruneOnce(now, retention());
        QVERIFY(p.messages >= 0 && p.inbox >= 0 && p.events >= 0);
        Peek peek(f);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM %1 WHERE id = 1"_s.arg(table)).toInt(), kept ? 1 : 0);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM %1"_s.arg(table)).toInt(), kept ? 2 : 1);
        if (table == u"messages")
            QCOMPARE(peek.value(u"SELECT COUNT(*) FROM history WHERE message_id = 1"_s).toInt(), kept ? 1 : 0);
    }

    void prunesInBatches()
    {
        constexpr int n = 2'500;
        StoreFile f;
        QVERIFY(migrated(f));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 old = now - 31 * kDay;
        {
            Peek peek(f);
            const QString numbers = u" FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                    " WHERE i < %1) SELECT i FROM n) AS numbers"_s.arg(n);
            QVERIFY(peek.exec(insertMessage(u"sent"_s, u"NULL"_s, old, numbers)));
            QVERIFY(peek.exec(u"INSERT INTO history (message_id, at, state, detail) SELECT id, %1, state, ''"
                              " FROM messages"_s.arg(old)));
            QVERIFY(peek.exec(insertMessage(u"queued"_s, u"0"_s, old)));
            QCOMPARE(peek.value(u"SELECT COUNT(*) FROM messages"_s).toInt(), n + 1);
        }
        // A store that does not prune on its own: every batch is this test's.
        Store store;
        QVERIFY(!store.open(f.options()));
        qint64 total = 0;
        for (;;) {
            const qint64 batch = store.pruneOnce(now, retention()).messages;
            QVERIFY(batch >= 0);
            QVERIFY2(batch <= kPruneBatch, qPrintable(QString::number(batch)));
            if (batch == 0)
                break;
            total += batch;
        }
        Peek peek(f);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM messages"_s).toInt(), 1);
        QCOMPARE(peek.value(u"SELECT state FROM messages"_s).toString(), u"queued"_s);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM history"_s).toInt(), 0);
        QCOMPARE(total, n);
    }

    void prunesBetweenGroupsOnItsOwn()
    {
        StoreFile f;
        qint64 queuedId = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            StoreClient c(*store);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(c.enqueue(u"m%1"_s.arg(i)).kind, EnqueueResult::Kind::Created);
            QCOMPARE(c.cancel(1).first, Store::CancelResult::Cancelled);
            QCOMPARE(c.cancel(2).first, Store::CancelResult::Cancelled);
            queuedId = 3;
        }
        Peek peek(f);
        QVERIFY(peek.exec(u"UPDATE messages SET updated_at = updated_at - %1, created_at = created_at - %1"_s
                              .arg(31 * kDay)));
        Store store;
        QVERIFY(!store.open(keeping(f)));
        QTRY_COMPARE_WITH_TIMEOUT(peek.value(u"SELECT COUNT(*) FROM messages"_s).toInt(), 1, kBulkWaitMs);
        QCOMPARE(peek.value(u"SELECT id FROM messages"_s).toLongLong(), queuedId);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM history WHERE message_id <> %1"_s.arg(queuedId)).toInt(), 0);
    }

    void aKeyGoesWithItsMessage()
    {
        StoreFile f;
        qint64 first = 0;
        qint64 last = 0;
        {
            auto store = f.open();
            QVERIFY(store);
            StoreClient c(*store);
            const EnqueueResult keyedOne = c.enqueue(keyed(u"one"_s, u"k1"_s, "h1"));
            QCOMPARE(keyedOne.kind, EnqueueResult::Kind::Created);
            first = keyedOne.message.id;
            QCOMPARE(c.cancel(first).first, Store::CancelResult::Cancelled);
            const EnqueueResult cancelledLast = c.enqueue(u"last"_s);
            last = cancelledLast.message.id;
            QCOMPARE(c.cancel(last).first, Store::CancelResult::Cancelled);
        }
        {
            Peek peek(f);
            QVERIFY(peek.exec(u"UPDATE messages SET updated_at = updated_at - %1"_s.arg(31 * kDay)));
        }
        auto store = std::make_unique<Store>();
        QVERIFY(!store->open(keeping(f)));
        store->pruneOnce(QDateTime::currentMSecsSinceEpoch(), retention());
        {
            Peek peek(f);
            // The newest message stays, settled and old as it is.
            QCOMPARE(peek.value(u"SELECT COUNT(*) FROM messages"_s).toInt(), 1);
            QCOMPARE(peek.value(u"SELECT id FROM messages"_s).toLongLong(), last);
        }
        // The key is free again once its message is gone, and no id comes
        // back, after a restart too.
        store.reset();
        store = f.open();
        QVERIFY(store);
        StoreClient c(*store);
        const EnqueueResult again = c.enqueue(keyed(u"two"_s, u"k1"_s, "h2"));
        QCOMPARE(again.kind, EnqueueResult::Kind::Created);
        QVERIFY2(again.message.id > last, qPrintable(QString::number(again.message.id)));
        QVERIFY(c.message(first) == std::nullopt);
    }

    void daemonsSharingTheStorePruneTogether()
    {
        constexpr int n = 3'000;
        StoreFile f;
        QVERIFY(migrated(f));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            Peek peek(f);
            const QString numbers = u" FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                    " WHERE i < %1) SELECT i FROM n) AS numbers"_s.arg(n);
            QVERIFY(peek.exec(insertMessage(u"failed"_s, u"NULL"_s, now - 31 * kDay, numbers)));
            QVERIFY(peek.exec(insertMessage(u"queued"_s, u"0"_s, now)));
        }
        StoreOptions o = f.options();
        o.busyTimeout = std::chrono::milliseconds(5'000);
        Store one;
        Store two;
        QVERIFY(!one.open(o));
        QVERIFY(!two.open(o));
        std::atomic<qint64> removed{0};
        std::atomic<bool> failed{false};
        const auto prune = [&](Store& s) {
            for (int quiet = 0; quiet < 3;) {
                const qint64 batch = s.pruneOnce(now, retention()).messages;
                if (batch < 0)
                    failed = true;
                if (batch <= 0)
                    ++quiet;
                else
                    removed += batch;
            }
        };
        std::thread a([&] { prune(one); });
        std::thread b([&] { prune(two); });
        a.join();
        b.join();
        QVERIFY(!failed);
        Peek peek(f);
        QCOMPARE(peek.value(u"SELECT COUNT(*) FROM messages"_s).toInt(), 1);
        // Each row deleted once, by one of them.
        QCOMPARE(removed.load(), qint64(n));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable("GW_STORE_CHILD");
    if (!child.isEmpty())
        return TestRecovery::child(child, qEnvironmentVariable("GW_STORE_CHILD_MODE"));
    int status = 0;
    TestEnqueue enqueue;
    status |= QTest::qExec(&enqueue, argc, argv);
    TestClaim claim;
    status |= QTest::qExec(&claim, argc, argv);
    TestRecord record;
    status |= QTest::qExec(&record, argc, argv);
    TestPaging paging;
    status |= QTest::qExec(&paging, argc, argv);
    TestRecovery recovery;
    status |= QTest::qExec(&recovery, argc, argv);
    TestFailure failure;
    status |= QTest::qExec(&failure, argc, argv);
    TestGroupFailure groupFailure;
    status |= QTest::qExec(&groupFailure, argc, argv);
    TestReads reads;
    status |= QTest::qExec(&reads, argc, argv);
    TestPlans plans;
    status |= QTest::qExec(&plans, argc, argv);
    TestRandomOrder randomOrder;
    status |= QTest::qExec(&randomOrder, argc, argv);
    TestTarget target;
    status |= QTest::qExec(&target, argc, argv);
    TestPostgres postgres;
    status |= QTest::qExec(&postgres, argc, argv);
    TestRetention retention;
    status |= QTest::qExec(&retention, argc, argv);
    return status;
}

#include "tst_store.moc"
