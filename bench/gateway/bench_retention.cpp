// The store's size and delivery rate over a long run with [retention]: a
// steady stream of messages through the Store's API (64 intake requests
// outstanding, 256 boxes whose outcomes come at once after each claim),
// once keeping everything and once keeping settled messages a minute. With
// the pruning the store stops growing once it deletes as much as comes in:
// the pages it frees are reused. Prints the size every 10 seconds and the
// delivery rate of each run once the pruning has started.
//
//   bench_retention [--messages N] [--keep SECONDS] [--backend sqlite|postgresql] [--dir DIR]
//
// PostgreSQL: a private server of its own in a temporary folder (as the
// store's tests start one), on a Unix socket only.

#include <store/Store.h>

#include "../../gateway/store/tests/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace gw;

namespace {

// keepSeconds sets the retention in the pruning run and, in both runs, the moment from which the
// second rate is counted.
struct Args {
    qint64 messages = 2'000'000;
    int keepSeconds = 60;
    bool postgres = false;
    QString dir;
};

// sample() spreads the messages over these boxes in turn and soak() claims for all of them, so
// both must use the same count and boxName().
constexpr int kBoxes = 256;
constexpr int kOutstanding = 64;
// The queue is held near this length: the boxes take what the intake brings.
constexpr qint64 kBacklog = 20'000;

QString boxName(int i) { return QStringLiteral("box%1").arg(i, 3, 10, QLatin1Char('0')); }

// Builds message i from its number alone: 300 gives the recipient 13900000300, the code 000300 and
// box044 (300 % 256). The idempotency key never wraps, unlike the recipient and the code, so no
// two messages of a run share one.
NewMessage sample(qint64 i)
{
    NewMessage m;
    m.to = QStringLiteral("139%1").arg(i % 100'000'000, 8, 10, QLatin1Char('0'));
    m.text = QStringLiteral("Your code is %1. 验证码 %1").arg(i % 1'000'000, 6, 10, QLatin1Char('0'));
    m.assignedBox = boxName(int(i % kBoxes));
    m.idempotencyKey = QStringLiteral("key-%1").arg(i);
    m.requestHash = QByteArray::number(i).rightJustified(32, '0');
    return m;
}

// The bytes the store takes on the disk, and the free pages in it (SQLite).
class Sizer {
public:
    Sizer(QString sqlitePath, QString pgKeywords) : m_path(std::move(sqlitePath)), m_pg(std::move(pgKeywords))
    {
        // The connection is registered under a fixed name, by which now() finds it again. The
        // local handle is gone when the constructor ends, so the destructor can remove the
        // connection and the second run can register the name anew.
        QSqlDatabase db = QSqlDatabase::addDatabase(m_pg.isEmpty() ? QStringLiteral("QSQLITE")
                                                                   : QStringLiteral("QPSQL"),
                                                    QStringLiteral("sizer"));
        if (m_pg.isEmpty()) {
            db.setDatabaseName(m_path);
            // Read-only, so that measuring can't change the file being measured.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        } else {
            db.setConnectOptions(m_pg);
        }
        db.open();
    }
    ~Sizer() { QSqlDatabase::removeDatabase(QStringLiteral("sizer")); }
    QString now()
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("sizer")));
        if (m_pg.isEmpty()) {
            // A new QFileInfo at each call reads the present size instead of one cached earlier; a
            // log file that doesn't exist counts as 0.
            const qint64 file = QFileInfo(m_path).size();
            const qint64 wal = QFileInfo(m_path + QStringLiteral("-wal")).size();
            // Stays at -1 when the query fails, which tells a failure from a file with no free
            // pages.
            qint64 freePages = -1;
            if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
                freePages = q.value(0).toLongLong();
            return QStringLiteral("file %1 MiB, log %2 MiB, free pages %3")
                .arg(file / 1048576.0, 0, 'f', 1)
                .arg(wal / 1048576.0, 0, 'f', 1)
                .arg(freePages);
        }
        qint64 bytes = -1;
        // The function counts a table's indexes and its out-of-line values as well as its rows.
        if (q.exec(QStringLiteral("SELECT pg_total_relation_size('messages') + pg_total_relation_size('history')"))
            && q.next())
            bytes = q.value(0).toLongLong();
        return QStringLiteral("messages + history %1 MiB").arg(bytes / 1048576.0, 0, 'f', 1);
    }

private:
    QString m_path;
    QString m_pg;
};

// ratePruning stays 0 when a run ends before the pruning time, and main() then prints no
// comparison.
struct Run {
    double ratePruning = 0;  // settled per second from the first pruning on
    double rateAll = 0;
};

// Runs one whole stream on a fresh database. Two callbacks drive it: each answered enqueue asks
// for more intake and for a claim, and each claim records its outcomes and does the same, while
// the loop below turns the events and prints the size.
Run soak(const QString& database, const QString& sqlitePath, const QString& pg, const Args& args, bool prune)
{
    Store store;
    StoreOptions o;
    o.database = database;
    // Far above kBacklog, so it is the backlog check in enqueueMore that holds the queue's length,
    // not this limit.
    o.maxQueued = 10'000'000;
    if (prune) {
        o.retention.messages = std::chrono::seconds(args.keepSeconds);
        o.retention.inbox = std::chrono::seconds(args.keepSeconds);
        o.retention.events = std::chrono::seconds(args.keepSeconds);
    }
    if (const auto error = store.open(o)) {
        std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(*error));
        std::exit(1);
    }
    Sizer sizer(sqlitePath, pg);
    QStringList names;
    for (int i = 0; i < kBoxes; ++i)
        names << boxName(i);

    // asked counts requests made, accepted those answered as Created, settled the messages whose
    // outcome was handed to record(). The callbacks hold these by reference, so they must outlive
    // the last answer.
    qint64 asked = 0, accepted = 0, settled = 0;
    int intakeOut = 0;
    bool claiming = false;
    // Both are declared before either is assigned because each one calls the other.
    std::function<void()> enqueueMore;
    std::function<void()> claimMore;
    enqueueMore = [&] {
        // Three limits: requests in flight, the messages of the run, and the distance between
        // asking and settling. With 50,000 settled, asking pauses at 70,000 until more outcomes
        // come.
        while (intakeOut < kOutstanding && asked < args.messages && asked - settled < kBacklog) {
            ++intakeOut;
            store.enqueue(sample(asked++), [&](EnqueueResult r) {
                --intakeOut;
                accepted += r.kind == EnqueueResult::Kind::Created;
                enqueueMore();
                claimMore();
            });
        }
    };
    claimMore = [&] {
        // One claim at a time, and none while everything accepted is settled; the next accepted
        // message starts the chain again.
        if (claiming || settled >= accepted)
            return;
        claiming = true;
        store.claim(names, [&](QList<Claim> claims, QDateTime) {
            claiming = false;
            QList<OutcomeRecord> outcomes;
            for (const Claim& c : claims) {
                OutcomeRecord r;
                r.id = c.message.id;
                r.box = c.box;
                r.state = State::Sent;
                r.counted = true;
                r.detail = QStringLiteral("report 1");
                outcomes << r;
            }
            // Counted when the outcome is handed over, not when it is written, which is why the
            // final size waits for writable() below.
            settled += claims.size();
            if (!outcomes.isEmpty())
                store.record(outcomes);
            enqueueMore();
            // An empty answer ends the chain here rather than asking again at once in a tight
            // circle; the next enqueue answer calls claimMore again.
            if (!claims.isEmpty())
                claimMore();
        });
    };

    QElapsedTimer clock;
    clock.start();
    // With 60 seconds kept this is 70,000 ms. The run without pruning uses the same moment, so
    // that the two rates cover the same part of a run.
    const qint64 pruningFrom = qint64(args.keepSeconds) * 1000 + 10'000;  // the first batches are due
    qint64 settledAtPruning = -1;
    qint64 nextReport = 0;
    enqueueMore();
    // The end is reached by settled messages alone, so it relies on every enqueue being Created,
    // which the distinct keys are there for.
    while (settled < args.messages) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const qint64 t = clock.elapsed();
        if (settledAtPruning < 0 && t >= pruningFrom)
            settledAtPruning = settled;
        if (t >= nextReport) {
            std::printf("  %s %5llds  %9lld settled  %s\n", prune ? "pruning" : "keeping", (long long)(t / 1000),
                        (long long)settled, qPrintable(sizer.now()));
            std::fflush(stdout);
            // Advances from the planned time, not from t, so a late report doesn't push back the
            // ones after it.
            nextReport += 10'000;
        }
    }
    // Taken before the wait for the last writes, so that wait is in neither rate.
    const qint64 total = clock.elapsed();
    bool flushed = false;
    store.writable([&](bool) { flushed = true; });
    while (!flushed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::printf("  %s %5llds  %9lld settled  %s (end)\n", prune ? "pruning" : "keeping", (long long)(total / 1000),
                (long long)settled, qPrintable(sizer.now()));
    Run r;
    r.rateAll = settled / (total / 1000.0);
    // Also keeps the divisor above zero. With 500,000 settled at 70 s and 2,000,000 at 220 s the
    // rate is 1,500,000 / 150 = 10,000 a second.
    if (settledAtPruning >= 0 && total > pruningFrom)
        r.ratePruning = (settled - settledAtPruning) / ((total - pruningFrom) / 1000.0);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Args args;
    const QStringList list = app.arguments();
    // Options come in pairs: an unknown name is skipped with its value, and a last name without a
    // value is ignored.
    for (int i = 1; i + 1 < list.size(); i += 2) {
        if (list[i] == u"--messages")
            args.messages = list[i + 1].toLongLong();
        else if (list[i] == u"--keep")
            args.keepSeconds = list[i + 1].toInt();
        else if (list[i] == u"--backend")
            args.postgres = list[i + 1] == u"postgresql";
        else if (list[i] == u"--dir")
            args.dir = list[i + 1];
    }
    QTemporaryDir temp(args.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_retention-XXXXXX")
                                          : args.dir + QStringLiteral("/bench_retention-XXXXXX"));
    std::printf("%lld messages, settled ones kept %d s, on %s\n", (long long)args.messages, args.keepSeconds,
                args.postgres ? "PostgreSQL" : "SQLite");
    Run runs[2];
    // The run that keeps everything comes first and lands in runs[0], the pruning one in runs[1],
    // as the bool is the index.
    for (const bool prune : {false, true}) {
        QString database, path, pg;
        if (args.postgres) {
            auto& cluster = gw::test::PgCluster::shared();
            // Each run gets a database of its own, so the second doesn't start with the first
            // one's rows.
            const std::optional<QString> keywords = cluster.createDatabase();
            if (!keywords) {
                std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(cluster.whyNot()));
                return 2;
            }
            // The same keywords open the store and the sizer; for SQLite pg stays empty, and that
            // is how Sizer tells the two apart.
            database = pg = *keywords;
        } else {
            path = temp.filePath(prune ? QStringLiteral("pruning.db") : QStringLiteral("keeping.db"));
            database = QStringLiteral("sqlite:") + path;
        }
        runs[prune] = soak(database, path, pg, args, prune);
    }
    std::printf("delivery, keeping everything (msg/s)           %10.0f  (from %ds on: %.0f)\n", runs[0].rateAll,
                args.keepSeconds + 10, runs[0].ratePruning);
    std::printf("delivery, settled kept %3d s, pruning (msg/s)  %10.0f  (from %ds on: %.0f)\n", args.keepSeconds,
                runs[1].rateAll, args.keepSeconds + 10, runs[1].ratePruning);
    // Keeping at 10,000 a second and pruning at 9,700 print 97.0 %.
    if (runs[0].ratePruning > 0)
        std::printf("pruning's rate against keeping's, while it runs  %6.1f %%  (aim >= 95 %%)\n",
                    100.0 * runs[1].ratePruning / runs[0].ratePruning);
    return 0;
}
