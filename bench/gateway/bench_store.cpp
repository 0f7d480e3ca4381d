// The gateway's queue on its own, through the Store's API on a real SQLite
// file: intake with 64 requests outstanding (and with 1), delivery as claims
// and outcomes for 256 boxes, and the resident memory with a million messages
// queued. Each figure is printed beside the daemon's aim.
//
//   bench_store [--intake N] [--delivery N] [--queued N] [--dir DIR]

#include <store/Store.h>

#include <support/ProcessMemory.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace gw;

namespace {

// Some measurements take only a share of these counts: a tenth of intake with one request
// outstanding, a quarter with full synchronisation.
struct Args {
    qint64 intake = 200'000;
    qint64 delivery = 100'000;
    qint64 queued = 1'000'000;
    QString dir;
};

// Turns the event loop until the condition holds. The store's callbacks change what done() reads,
// so each caller must have started work that ends by making it true, or this never returns.
void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// Returns an open store or ends the program, so callers need no check for null.
std::unique_ptr<Store> openStore(const QString& path, bool full)
{
    auto store = std::make_unique<Store>();
    StoreOptions o;
    o.database = QStringLiteral("sqlite:") + path;
    o.synchronousFull = full;
    o.maxQueued = 10'000'000;
    if (const auto error = store->open(o)) {
        std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(*error));
        std::exit(1);
    }
    return store;
}

// Everything but the box follows from i, and the key is unique to it. Each measurement that fills
// a queue opens a new file, so numbering can start at 0 again each time. An empty assigned leaves
// the message without a box.
NewMessage sample(qint64 i, const QString& assigned)
{
    NewMessage m;
    m.to = QStringLiteral("139%1").arg(i % 100'000'000, 8, 10, QLatin1Char('0'));
    m.text = QStringLiteral("Your code is %1. 验证码 %1").arg(i % 1'000'000, 6, 10, QLatin1Char('0'));
    m.assignedBox = assigned;
    m.idempotencyKey = QStringLiteral("key-%1").arg(i);
    m.requestHash = QByteArray::number(i).rightJustified(32, '0');
    return m;
}

// Three digits are the least width, not a limit: 7 gives box007 and 1000 gives box1000.
QString boxName(qint64 i) { return QStringLiteral("box%1").arg(i, 3, 10, QLatin1Char('0')); }

// Enqueues `n` messages keeping `outstanding` requests in flight, as that many
// HTTP clients each waiting for their answer would. Messages per second.
double intake(Store& store, qint64 n, int outstanding, int boxes, qint64 first = 0)
{
    qint64 sent = 0, answered = 0, failed = 0;
    // Each answer starts the next request, which keeps the number in flight steady. For 10
    // messages with 4 outstanding, four start at once, the first six answers start one each, and
    // the last four start none.
    std::function<void()> next = [&] {
        const qint64 i = first + sent++;
        store.enqueue(sample(i, boxes > 0 ? boxName(i % boxes) : QString()), [&](EnqueueResult r) {
            ++answered;
            // A failed enqueue still counts as answered, so the wait below ends; the failures are
            // reported apart and stay in the rate.
            if (r.kind != EnqueueResult::Kind::Created)
                ++failed;
            if (sent < n)
                next();
        });
    };
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < outstanding && sent < n; ++i)
        next();
    // The callbacks refer to next and the counters on this stack, so the function may not return
    // before the last answer.
    runUntil([&] { return answered == n; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (failed)
        std::fprintf(stderr, "%lld enqueues failed\n", static_cast<long long>(failed));
    return n / seconds;
}

// Every box free: claims for all of them, then their outcomes (all sent)
// together with the next claim, until `n` messages are sent. Messages per
// second, and the slowest claim round.
struct Delivery {
    double perSecond = 0;
    // The longest time from asking for a claim to its callback.
    double worstRoundMs = 0;
};

// Keeps a single claim going for all the boxes; its callback records the outcomes and asks again.
// It stops at n messages or at the first empty answer, so a queue with too little due work ends
// the run instead of hanging it.
Delivery deliver(Store& store, qint64 n, int boxes)
{
    QStringList names;
    for (int i = 0; i < boxes; ++i)
        names << boxName(i);
    qint64 sent = 0;
    bool idle = false;
    Delivery d;
    QElapsedTimer round;
    std::function<void(QList<Claim>, QDateTime)> claimed = [&](QList<Claim> claims, QDateTime) {
        d.worstRoundMs = std::max(d.worstRoundMs, round.nsecsElapsed() / 1e6);
        if (claims.isEmpty()) {
            idle = true;
            return;
        }
        QList<OutcomeRecord> outcomes;
        for (const Claim& c : claims) {
            OutcomeRecord o;
            o.id = c.message.id;
            o.box = c.box;
            o.state = State::Sent;
            o.detail = QStringLiteral("report 1");
            outcomes << o;
        }
        sent += claims.size();
        store.record(outcomes);
        // Started after the outcomes are built and handed over, so a round doesn't include that
        // work.
        round.start();
        // Checked between rounds only, so the last one may pass n: with full rounds of 256 and n =
        // 1000, the fourth ends at 1024. The rate therefore divides sent, not n.
        if (sent < n)
            store.claim(names, claimed);
        else
            idle = true;
    };
    QElapsedTimer clock;
    clock.start();
    round.start();
    store.claim(names, claimed);
    runUntil([&] { return idle; });
    // The last outcomes are committed before the clock stops.
    bool flushed = false;
    store.writable([&](bool) { flushed = true; });
    runUntil([&] { return flushed; });
    d.perSecond = sent / (clock.nsecsElapsed() / 1e9);
    return d;
}

// Each box on its own, as a box link asks for work when its send ends: a
// claim for that box alone, then its outcome with its next claim.
double deliverPerBox(Store& store, qint64 n, int boxes)
{
    qint64 sent = 0;
    int idle = 0;
    // Sized once and never grown, because the callbacks and the calls below refer to its elements
    // while claims are outstanding.
    std::vector<std::function<void(QList<Claim>, QDateTime)>> loops(boxes);
    for (int i = 0; i < boxes; ++i) {
        // i is captured by value, since each callback needs its own box number after the loop has
        // moved on; the rest is shared by reference.
        loops[i] = [&, i](QList<Claim> claims, QDateTime) {
            // A box that finds nothing, or finds the target reached, counts itself idle and asks
            // no more. Each box does so exactly once, so idle == boxes means that no claim is
            // outstanding.
            if (claims.isEmpty() || sent >= n) {
                ++idle;
                return;
            }
            OutcomeRecord o;
            o.id = claims[0].message.id;
            o.box = claims[0].box;
            o.state = State::Sent;
            ++sent;
            store.record({o});
            store.claim({boxName(i)}, loops[i]);
        };
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < boxes; ++i)
        store.claim({boxName(i)}, loops[i]);
    runUntil([&] { return idle == boxes; });
    bool flushed = false;
    store.writable([&](bool) { flushed = true; });
    runUntil([&] { return flushed; });
    return sent / (clock.nsecsElapsed() / 1e9);
}

// Values are rounded to whole numbers, so a time under half a millisecond prints as 0. The flush
// shows each figure as soon as it is measured, even through a pipe.
void line(const char* what, double value, const char* unit, const char* aim)
{
    std::printf("%-58s %12.0f %-6s (aim %s)\n", what, value, unit, aim);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Args args;
    const QStringList list = app.arguments();
    for (int i = 1; i + 1 < list.size(); i += 2) {
        if (list[i] == u"--intake")
            args.intake = list[i + 1].toLongLong();
        else if (list[i] == u"--delivery")
            args.delivery = list[i + 1].toLongLong();
        else if (list[i] == u"--queued")
            args.queued = list[i + 1].toLongLong();
        else if (list[i] == u"--dir")
            args.dir = list[i + 1];
    }
    // The folder and the databases in it are deleted when this object goes out of scope.
    QTemporaryDir temp(args.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_store-XXXXXX")
                                          : args.dir + QStringLiteral("/bench_store-XXXXXX"));
    const auto file = [&](const char* name) { return temp.filePath(QString::fromLatin1(name)); };

    {
        // Each measurement has a block and a file of its own, so its store is closed before the
        // next one opens and no queue carries over.
        auto store = openStore(file("intake64.db"), false);
        line("intake, 64 outstanding, synchronous=normal (msg/s)", intake(*store, args.intake, 64, 256), "msg/s",
             ">= 12900");
    }
    {
        auto store = openStore(file("intake1.db"), false);
        // A tenth of the messages, 20,000 by default, as requests made one after another take
        // longer.
        line("intake, 1 outstanding, synchronous=normal (msg/s)", intake(*store, args.intake / 10, 1, 256), "msg/s",
             ">= 5000");
    }
    {
        auto store = openStore(file("intakefull.db"), true);
        line("intake, 64 outstanding, synchronous=full (msg/s)", intake(*store, args.intake / 4, 64, 256), "msg/s",
             "the disk's flush rate x the group");
    }
    {
        auto store = openStore(file("intakefull1.db"), true);
        // A fixed count, independent of --intake: with one request outstanding no other can share
        // its flush.
        line("intake, 1 outstanding, synchronous=full (msg/s)", intake(*store, 2'000, 1, 256), "msg/s",
             "the disk's flush rate");
    }
    {
        auto store = openStore(file("delivery.db"), false);
        // Fills the queue outside the timed part. 100,000 messages over 256 boxes leave each with
        // 390 or 391, under the same names that deliver() claims for.
        intake(*store, args.delivery, 256, 256);
        const Delivery d = deliver(*store, args.delivery, 256);
        line("delivery, claim + record, 256 boxes (msg/s)", d.perSecond, "msg/s", ">= 11000");
        line("delivery, slowest claim of 256 boxes (ms)", d.worstRoundMs, "ms", "-");
    }
    {
        auto store = openStore(file("deliveryperbox.db"), false);
        intake(*store, args.delivery, 256, 256);
        line("delivery, a claim per box as its send ends, 256 boxes (msg/s)",
             deliverPerBox(*store, args.delivery, 256), "msg/s", ">= 11000");
    }
    {
        const QString path = file("million.db");
        const ProcessMemory before = processMemory();
        {
            // This store must be closed before the file is opened again below, hence the inner
            // block; the memory is read while it is still open.
            auto store = openStore(path, false);
            line("fill: intake into a growing queue, 64 outstanding (msg/s)",
                 intake(*store, args.queued, 64, 256), "msg/s", ">= 12900");
            const ProcessMemory filled = processMemory();
            line("resident memory after queueing them (MiB)", filled.rssKiB / 1024.0, "MiB", "< 100");
        }
        // The time covers both opening the file and recoverAfterRestart().
        QElapsedTimer clock;
        clock.start();
        auto store = openStore(path, false);
        store->recoverAfterRestart();
        line("open and recovery with the queue full (ms)", clock.nsecsElapsed() / 1e6, "ms", "-");

        // A backlog of retries waiting at the front of every box's queue:
        // the claims behind them must not walk over them.
        QStringList names;
        for (int i = 0; i < 256; ++i)
            names << boxName(i);
        // At most a tenth of the queue: a million queued gives 20,000 retries, 50,000 queued gives
        // 5,000.
        const int kRetries = int(std::min<qint64>(20'000, args.queued / 10));
        int retried = 0;
        bool retriesDone = false;
        // Claims what is at the front of each box's queue and puts it back as queued, round after
        // round, until enough are waiting. The count is checked after a round, so with full rounds
        // of 256 it stops at 20,224 for 20,000.
        std::function<void(QList<Claim>, QDateTime)> retryAll = [&](QList<Claim> claims, QDateTime) {
            QList<OutcomeRecord> outcomes;
            for (const Claim& c : claims) {
                OutcomeRecord o;
                o.id = c.message.id;
                o.box = c.box;
                o.state = State::Queued;
                // Due in an hour, so that none of them comes up again while the delivery below is
                // measured.
                o.dueAt = QDateTime::currentDateTimeUtc().addSecs(3600);
                outcomes << o;
            }
            retried += claims.size();
            store->record(outcomes);
            if (retried < kRetries && !claims.isEmpty())
                store->claim(names, retryAll);
            else
                retriesDone = true;
        };
        store->claim(names, retryAll);
        runUntil([&] { return retriesDone; });
        // At most half the queue, so that with the retries set aside enough due messages remain:
        // 50,000 of a million by default.
        const Delivery d = deliver(*store, std::min<qint64>(50'000, args.queued / 2), 256);
        // Held in a variable because line() takes a plain pointer, which is valid only as long as
        // the array lives.
        const QByteArray label = QStringLiteral("delivery, %1 queued, %2 retries waiting in front (msg/s)")
                                     .arg(args.queued)
                                     .arg(kRetries)
                                     .toUtf8();
        line(label.constData(), d.perSecond, "msg/s", ">= 11000");
        line("  its slowest claim of 256 boxes (ms)", d.worstRoundMs, "ms", "-");
        const ProcessMemory after = processMemory();
        const QByteArray memory =
            QStringLiteral("resident memory, %1 queued, reopened (MiB)").arg(args.queued).toUtf8();
        line(memory.constData(), after.rssKiB / 1024.0, "MiB", "< 100 with 1000000");
        line("resident memory, highest in this run (MiB)", after.hwmKiB / 1024.0, "MiB", "< 100");
        (void)before;
    }
    return 0;
}
