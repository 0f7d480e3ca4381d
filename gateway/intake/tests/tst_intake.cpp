/*
 * Tests the intake in two layers. TestIntakeChecks calls check() directly with fixed boxes and
 * compares the refusal or the NewMessage that comes out, field by field. TestIntakeStore sends
 * submissions through Intake::submit() into a real SQLite store in a temporary folder, and looks
 * at the answer, at what was stored and at what the boxes were told. Submissions come from small
 * builders that start from a valid message, so a row states just what differs. main() runs both
 * classes under one application object.
 */
#include <intake/Intake.h>

#include <boxes/BoxDirectory.h>
#include <store/Store.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using gw::intake::Accepted;
using gw::intake::Answer;
using gw::intake::Field;
using gw::intake::Given;
using gw::intake::Refusal;
using gw::intake::Replayed;
using gw::intake::Submission;

// Needed for a Submission to be a column of the test tables.
Q_DECLARE_METATYPE(gw::intake::Submission)

namespace {

// Has to equal check()'s wording to the letter. The rows of refused_data() also use it to pick the
// expected reason.
const QString kNotANumber = u"to must be a phone number: an optional + and 1 to 20 digits (spaces and - are left out)"_s;

// Two boxes that never change, and what the intake told them.
class FixedBoxes : public gw::BoxDirectory {
public:
    // "attic" in the tests below is the name that is not among these.
    QStringList names{u"lobby"_s, u"hall"_s};
    // The box for a message that names none; the rows that expect "lobby" to be told rest on it.
    QString choice = u"lobby"_s;
    int wakes = 0;
    QStringList queued;

    bool hasBox(const QString& name) const override { return names.contains(name); }
    // May stay empty, since the intake asks only hasBox() and chooseBox() and tells the rest
    // through queuedFor() and wake().
    QList<gw::BoxStatus> boxes() const override { return {}; }
    QString chooseBox() const override { return choice; }
    void wake() override { ++wakes; }
    void queuedFor(const QString& box) override { queued << box; }
};

// Passes every check as it stands: box, onUnknown and expiresAt stay absent, and there is no
// idempotency key.
Submission plain(const QString& to = u"13900000000"_s, const QString& text = u"你好"_s)
{
    Submission s;
    s.to = Given::of(to);
    s.text = Given::of(text);
    return s;
}

template <typename F>
Submission with(F change)
{
    Submission s = plain();
    change(s);
    return s;
}

// The form is given by hand and need not match the text, so that a test can change one and keep
// the other.
Submission keyed(const QByteArray& key, const QByteArray& form, const QString& text = u"x"_s)
{
    Submission s = plain(u"1"_s, text);
    s.idempotencyKey = key;
    s.requestForm = form;
    return s;
}

QString reasonName(Refusal::Reason r)
{
    switch (r) {
    case Refusal::Reason::BadField: return u"badField"_s;
    case Refusal::Reason::BadNumber: return u"badNumber"_s;
    case Refusal::Reason::Conflict: return u"conflict"_s;
    case Refusal::Reason::QueueFull: return u"queueFull"_s;
    case Refusal::Reason::StoreFailed: return u"storeFailed"_s;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can point
    // out a reason added later and not named here.
    return u"?"_s;
}

// "accepted", "replayed" or the refusal's reason, and the field it names.
QString kindOf(const Answer& a)
{
    if (std::holds_alternative<Accepted>(a))
        return u"accepted"_s;
    if (std::holds_alternative<Replayed>(a))
        return u"replayed"_s;
    const Refusal& r = std::get<Refusal>(a);
    // For example "badNumber to"; a refusal that names no field, such as "queueFull", is the
    // reason alone.
    return reasonName(r.reason) + (r.field ? u" "_s + gw::intake::fieldName(*r.field).toString() : QString());
}

gw::Message messageOf(const Answer& a)
{
    if (const auto* x = std::get_if<Accepted>(&a))
        return x->message;
    if (const auto* x = std::get_if<Replayed>(&a))
        return x->message;
    // A refusal carries no message, so an empty one is returned; repeats() expects its id to
    // differ from that of the message stored first.
    return {};
}

// The real store on SQLite in a folder of its own, and the intake before it.
struct Bench {
    // The order of these members matters: they are destroyed from the last to the first, so the
    // intake goes before the store and the boxes it refers to, and the folder is removed after the
    // store that has its file in it.
    QTemporaryDir dir;
    gw::Store store;
    FixedBoxes boxes;
    std::unique_ptr<gw::intake::Intake> intake;

    // Must succeed before submit() is called, as the intake doesn't exist until then. A small
    // maxQueued lets a test fill the queue.
    bool open(qint64 maxQueued = 1'000)
    {
        gw::StoreOptions o;
        o.database = u"sqlite:"_s + dir.filePath(u"intake.db"_s);
        o.maxQueued = maxQueued;
        o.busyTimeout = std::chrono::milliseconds(200);
        if (const auto why = store.open(o)) {
            qWarning() << "store:" << *why;
            return false;
        }
        intake = std::make_unique<gw::intake::Intake>(store, boxes);
        return true;
    }

    std::optional<Answer> submit(Submission s)
    {
        std::optional<Answer> got;
        intake->submit(std::move(s), [&got](Answer a) { got = std::move(a); });
        // Runs the event loop, through which the store's answer arrives; a submission refused by a
        // check has been answered already and doesn't wait. After 20 seconds the result is empty,
        // so callers verify it before they read it.
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 20'000))
            qWarning("the intake did not answer");
        return got;
    }
};

}  // namespace

// The checks of every field, in their order, without a store.
class TestIntakeChecks : public QObject {
    Q_OBJECT
private slots:
    void refused_data()
    {
        QTest::addColumn<Submission>("submission");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("detail");
        const auto row = [](const char* name, Submission s, const QString& field, const QString& detail,
                            bool shared = false) {
            // The reason follows from the detail: kNotANumber stands for badNumber, and any other
            // detail in this table is a badField.
            QTest::newRow(name) << s << shared << (detail == kNotANumber ? u"badNumber"_s : u"badField"_s) << field
                                << detail;
        };
        row("no to", with([](Submission& s) { s.to = Given::absent(); }), u"to"_s, u"to is required"_s);
        // Only an absent field "is required"; null counts as a value of the wrong kind, like the
        // number in the next row.
        row("to null", with([](Submission& s) { s.to = Given::null(); }), u"to"_s, u"to must be a string"_s);
        row("to a number", with([](Submission& s) { s.to = Given::other(); }), u"to"_s, u"to must be a string"_s);
        // An empty string is a text, so it passes needText() and fails only as a phone number, for
        // want of digits.
        row("empty to", plain(u""_s), u"to"_s, kNotANumber);
        row("to of 100", plain(QString(100, u'1')), u"to"_s, kNotANumber);
        row("to with LF", plain(u"139\n1"_s), u"to"_s, kNotANumber);
        row("to with CR", plain(u"139\r"_s), u"to"_s, kNotANumber);
        row("to of 21 digits", plain(QString(21, u'1')), u"to"_s, kNotANumber);
        // The + is not counted: 21 digits remain after it, one over the limit.
        row("to of 21 digits after +", plain(u"+"_s + QString(21, u'1')), u"to"_s, kNotANumber);
        row("to a + alone", plain(u"+"_s), u"to"_s, kNotANumber);
        row("to of spaces and dashes", plain(u" - -"_s), u"to"_s, kNotANumber);
        row("to with + inside", plain(u"86+139"_s), u"to"_s, kNotANumber);
        // One leading + is taken off; the second is then compared as a digit and fails, as does
        // the + in the middle above.
        row("to with two +", plain(u"++86139"_s), u"to"_s, kNotANumber);
        row("to with letters", plain(u"139abc"_s), u"to"_s, kNotANumber);
        row("to with a tab", plain(u"139\t0000"_s), u"to"_s, kNotANumber);
        row("to with NUL", plain(u"139"_s + QChar(0) + u"0"_s), u"to"_s, kNotANumber);
        // Only the plain space and "-" are dropped, so this space stays in and is no digit.
        row("to with a no-break space", plain(u"139\u00a00000"_s), u"to"_s, kNotANumber);
        // Unicode calls these digits too, but the check accepts only those from '0' to '9'.
        row("to of full-width digits", plain(u"\uff11\uff13\uff19"_s), u"to"_s, kNotANumber);
        row("to in Chinese", plain(u"一三九"_s), u"to"_s, kNotANumber);
        row("to with dots", plain(u"139.0000"_s), u"to"_s, kNotANumber);
        row("no text", with([](Submission& s) { s.text = Given::absent(); }), u"text"_s, u"text is required"_s);
        row("text an object", with([](Submission& s) { s.text = Given::other(); }), u"text"_s,
            u"text must be a string"_s);
        row("empty text", plain(u"1"_s, u""_s), u"text"_s, u"text must not be empty"_s);
        row("box a number", with([](Submission& s) { s.box = Given::other(); }), u"box"_s, u"box must be a string"_s);
        row("unknown box", with([](Submission& s) { s.box = Given::of(u"attic"_s); }), u"box"_s,
            u"no box of that name: attic"_s);
        // An empty name is not the same as no name: it is looked up like any other, isn't found,
        // and leaves the detail with nothing after the colon.
        row("empty box", with([](Submission& s) { s.box = Given::of(u""_s); }), u"box"_s, u"no box of that name: "_s);
        // Null means "not given" for box and expiresAt, but not for onUnknown, which has to be
        // absent to get its default.
        row("onUnknown null", with([](Submission& s) { s.onUnknown = Given::null(); }), u"onUnknown"_s,
            u"onUnknown must be \"fail\" or \"retry\""_s);
        row("onUnknown misspelt", with([](Submission& s) { s.onUnknown = Given::of(u"Retry"_s); }), u"onUnknown"_s,
            u"onUnknown must be \"fail\" or \"retry\""_s);
        row("expiresAt without zone", with([](Submission& s) { s.expiresAt = Given::of(u"2027-01-01T00:00:00"_s); }),
            u"expiresAt"_s, u"expiresAt must be an ISO 8601 time with a zone, as 2027-01-01T00:00:00Z"_s);
        row("expiresAt a number", with([](Submission& s) { s.expiresAt = Given::other(); }), u"expiresAt"_s,
            u"expiresAt must be an ISO 8601 time with a zone, as 2027-01-01T00:00:00Z"_s);
        // The empty array is still assigned to the optional, so this is a key of length 0 and not
        // a request without a key.
        row("empty key", keyed({}, "f"), u"idempotencyKey"_s, u"idempotencyKey must be 1 to 200 visible ASCII characters"_s);
        row("key with a space", keyed("a b", "f"), u"idempotencyKey"_s,
            u"idempotencyKey must be 1 to 200 visible ASCII characters"_s);
        row("key of 201", keyed(QByteArray(201, 'k'), "f"), u"idempotencyKey"_s,
            u"idempotencyKey must be 1 to 200 visible ASCII characters"_s);
        // Refused whether char is signed or not: these bytes are either negative, and so below
        // 0x21, or above 0x7e.
        row("key not ASCII", keyed("\xe4\xbd\xa0", "f"), u"idempotencyKey"_s,
            u"idempotencyKey must be 1 to 200 visible ASCII characters"_s);
        // The first fault in the fields' order is the one named.
        row("to and text wrong", with([](Submission& s) {
                s.to = Given::of(u""_s);
                s.text = Given::other();
            }),
            u"to"_s, kNotANumber);
        row("box and key wrong", with([](Submission& s) {
                s.box = Given::of(u"attic"_s);
                // The key is checked last, so the unknown box is named although this key is empty
                // and would be refused as well.
                s.idempotencyKey = QByteArray();
            }),
            u"box"_s, u"no box of that name: attic"_s);
    }
    void refused()
    {
        QFETCH(Submission, submission);
        QFETCH(bool, shared);
        QFETCH(QString, reason);
        QFETCH(QString, field);
        QFETCH(QString, detail);
        FixedBoxes boxes;
        const auto checked = gw::intake::check(submission, boxes, shared);
        QVERIFY(std::holds_alternative<Refusal>(checked));
        const Refusal& r = std::get<Refusal>(checked);
        QCOMPARE(reasonName(r.reason), reason);
        // Both reasons that come from check() name a field, and the next line reads it.
        QVERIFY(r.field);
        QCOMPARE(gw::intake::fieldName(*r.field).toString(), field);
        QCOMPARE(r.detail, detail);
        QVERIFY(boxes.queued.isEmpty());
        QCOMPARE(boxes.wakes, 0);
    }

    // What passes becomes the message the store is asked to take.
    void taken_data()
    {
        QTest::addColumn<Submission>("submission");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("onUnknown");
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<QString>("key");
        // The expected "fail" is the default that NewMessage starts with, since check() sets
        // onUnknown only when the field is given.
        QTest::newRow("plain") << plain() << false << "13900000000" << "" << false << "fail" << "" << "";
        QTest::newRow("to of 20 digits") << plain(QString(20, u'9')) << false << QString(20, u'9') << "" << false << "fail"
                                         << "" << "";
        QTest::newRow("to of 20 digits after +") << plain(u"+"_s + QString(20, u'9')) << false << u"+"_s + QString(20, u'9')
                                                 << "" << false << "fail" << "" << "";
        QTest::newRow("to of one digit") << plain(u"1"_s) << false << "1" << "" << false << "fail" << "" << "";
        // The spaces and dashes a person types to group the digits are left out.
        QTest::newRow("to grouped") << plain(u"+86 139-0000 0000"_s) << false << "+8613900000000" << "" << false
                                    << "fail" << "" << "";
        // The limit applies to what is left: 26 characters are typed, but without the 4 spaces and
        // 2 dashes there are exactly 20 digits.
        QTest::newRow("to grouped, 20 digits") << plain(u"-1234 5678 9012 3456 7890-"_s) << false
                                               << "12345678901234567890" << "" << false << "fail" << "" << "";
        QTest::newRow("box null, expiresAt null") << with([](Submission& s) {
            s.box = Given::null();
            s.expiresAt = Given::null();
        }) << false << "13900000000" << "" << false << "fail" << "" << "";
        QTest::newRow("all fields") << with([](Submission& s) {
            s.box = Given::of(u"hall"_s);
            s.onUnknown = Given::of(u"retry"_s);
            // 08:00 at +08:00 is midnight UTC, the form in which the time is compared.
            s.expiresAt = Given::of(u"2027-01-01T08:00:00+08:00"_s);
        }) << false << "13900000000" << "hall" << false << "retry" << "2027-01-01T00:00:00.000Z" << "";
        // Another daemon's box, maybe: the store decides.
        QTest::newRow("unknown box, shared queue")
            << with([](Submission& s) { s.box = Given::of(u"attic"_s); }) << true << "13900000000" << "attic" << true
            << "fail" << "" << "";
        QTest::newRow("key") << keyed("order-4711", "{}") << false << "1" << "" << false << "fail" << "" << "order-4711";
        // The longest key allowed, made of '~', which is 0x7e and so the last character in the
        // permitted range.
        QTest::newRow("key of 200") << keyed(QByteArray(200, '~'), "{}") << false << "1" << "" << false << "fail" << ""
                                    << QString(200, u'~');
    }
    void taken()
    {
        QFETCH(Submission, submission);
        QFETCH(bool, shared);
        QFETCH(QString, to);
        QFETCH(QString, box);
        QFETCH(bool, elsewhere);
        QFETCH(QString, onUnknown);
        QFETCH(QString, expiresAt);
        QFETCH(QString, key);
        FixedBoxes boxes;
        const auto checked = gw::intake::check(submission, boxes, shared);
        QVERIFY(std::holds_alternative<gw::NewMessage>(checked));
        const gw::NewMessage& m = std::get<gw::NewMessage>(checked);
        QCOMPARE(m.to, to);
        QCOMPARE(m.text, submission.text.text);
        QCOMPARE(m.box, box);
        QCOMPARE(m.boxElsewhere, elsewhere);
        // The box for one that names none is chosen at the store's door, not by the checks.
        QVERIFY(m.assignedBox.isEmpty());
        QCOMPARE(gw::onUnknownName(m.onUnknown).toString(), onUnknown);
        // A message that never expires has an invalid time, shown as an empty string to match its
        // row.
        QCOMPARE(m.expiresAt.isValid() ? gw::isoTime(m.expiresAt) : QString(), expiresAt);
        QCOMPARE(m.idempotencyKey, key);
        // The hash is there exactly when a key is: without one there is no earlier request to
        // compare with.
        QCOMPARE(m.requestHash.isEmpty(), key.isEmpty());
    }

    // The request's form decides whether a repeat is the same request: equal
    // forms hash alike, others not.
    void requestForm()
    {
        FixedBoxes boxes;
        const auto hash = [&](const QByteArray& form) {
            // keyed() gives both submissions the same number and text, so a difference in the hash
            // can come only from the form. std::get throws if the check refuses, which would fail
            // the test.
            return std::get<gw::NewMessage>(gw::intake::check(keyed("k", form), boxes, false)).requestHash;
        };
        QCOMPARE(hash(R"({"text":"x","to":"1"})"), hash(R"({"text":"x","to":"1"})"));
        QVERIFY(hash(R"({"text":"x","to":"1"})") != hash(R"({"text":"y","to":"1"})"));
    }
};

// The intake before the real store: what is committed, what a repeat
// answers, and when the boxes hear of it.
class TestIntakeStore : public QObject {
    Q_OBJECT
    std::unique_ptr<Bench> b;

private slots:
    // Qt Test calls this before each row of a table as well as before each test, so every row
    // starts with an empty database and unused keys.
    void init()
    {
        b = std::make_unique<Bench>();
        QVERIFY(b->open());
    }
    void cleanup() { b.reset(); }

    void acceptedIsCommittedAndTheBoxesTold_data()
    {
        QTest::addColumn<Submission>("submission");
        QTest::addColumn<QString>("told");  // the box told of it
        QTest::addColumn<QString>("to");    // as stored
        QTest::newRow("any box") << plain() << "lobby" << "13900000000";
        // A message that names its box must not go to chooseBox()'s "lobby".
        QTest::newRow("pinned") << with([](Submission& s) { s.box = Given::of(u"hall"_s); }) << "hall" << "13900000000";
        QTest::newRow("grouped number") << plain(u"+86 139-0000-0000"_s) << "lobby" << "+8613900000000";
    }
    void acceptedIsCommittedAndTheBoxesTold()
    {
        QFETCH(Submission, submission);
        QFETCH(QString, told);
        QFETCH(QString, to);
        const auto a = b->submit(submission);
        QVERIFY(a);
        QCOMPARE(kindOf(*a), u"accepted"_s);
        const gw::Message m = messageOf(*a);
        QVERIFY(m.id > 0);
        QCOMPARE(m.to, to);
        QCOMPARE(m.state, gw::State::Queued);
        // For a pinned message submit() leaves assignedBox empty, so the store has to have filled
        // it in from the box that was named.
        QCOMPARE(m.assignedBox, told);
        QVERIFY(!m.history.isEmpty());
        QCOMPARE(b->boxes.queued, QStringList{told});
        QCOMPARE(b->boxes.wakes, 1);
        // Committed: read back from the store, it is the same message.
        std::optional<gw::Message> stored;
        // Kept apart from `stored`, as the store may also answer with no message; this tells that
        // answer from none yet.
        bool read = false;
        b->store.message(m.id, [&](std::optional<gw::Message> got) {
            stored = got;
            read = true;
        });
        QTRY_VERIFY(read);
        QVERIFY(stored);
        QCOMPARE(stored->to, to);
        QCOMPARE(stored->text, submission.text.text);
    }

    // A second submission under the first one's key.
    void repeats_data()
    {
        QTest::addColumn<Submission>("second");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sameMessage");
        QTest::newRow("same form") << keyed("k1", "form-a") << "replayed" << true;
        // The form decides, not the fields: the caller's normal form of the request.
        QTest::newRow("same form, other text") << keyed("k1", "form-a", u"y"_s) << "replayed" << true;
        QTest::newRow("other form") << keyed("k1", "form-b") << "conflict" << false;
        QTest::newRow("other key") << keyed("k2", "form-a") << "accepted" << false;
        // The same number and text as the first message, yet taken again: without a key nothing
        // marks it as a repeat.
        QTest::newRow("no key") << plain(u"1"_s, u"x"_s) << "accepted" << false;
    }
    void repeats()
    {
        QFETCH(Submission, second);
        QFETCH(QString, kind);
        QFETCH(bool, sameMessage);
        const auto first = b->submit(keyed("k1", "form-a"));
        QVERIFY(first);
        QCOMPARE(kindOf(*first), u"accepted"_s);
        // Read after the first message was taken, so that only what the second one causes is
        // counted below.
        const int wakes = b->boxes.wakes;
        const auto again = b->submit(second);
        QVERIFY(again);
        QCOMPARE(kindOf(*again), kind);
        QCOMPARE(messageOf(*again).id == messageOf(*first).id, sameMessage);
        // Only a message taken now is news to the boxes.
        QCOMPARE(b->boxes.wakes, wakes + (kind == u"accepted" ? 1 : 0));
    }

    // Refused by a check: the store is never asked, and the answer comes at once.
    void refusedBeforeTheStore()
    {
        std::optional<Answer> got;
        // Calls the intake directly, as Bench::submit() would run the event loop and hide a late
        // answer. Here `got` must be set by the time submit() returns.
        b->intake->submit(plain(u""_s), [&got](Answer a) { got = std::move(a); });
        QVERIFY(got);
        QCOMPARE(kindOf(*got), u"badNumber to"_s);
        QVERIFY(b->boxes.queued.isEmpty());
        QCOMPARE(b->boxes.wakes, 0);
    }

    void queueFull()
    {
        // Replaces the bench from init() with one whose queue holds a single message; the new one
        // has a folder and a database of its own.
        b = std::make_unique<Bench>();
        QVERIFY(b->open(1));
        const auto first = b->submit(keyed("k", "f"));
        QVERIFY(first);
        QCOMPARE(kindOf(*first), u"accepted"_s);
        const auto full = b->submit(plain());
        QVERIFY(full);
        QCOMPARE(kindOf(*full), u"queueFull"_s);
        // A repeat of what was taken is no new message: answered as before.
        const auto repeat = b->submit(keyed("k", "f"));
        QVERIFY(repeat);
        QCOMPARE(kindOf(*repeat), u"replayed"_s);
        // One wake for three submissions: neither the refusal nor the replay tells the boxes
        // anything.
        QCOMPARE(b->boxes.wakes, 1);
    }

    // The database file gone: nothing is taken, and the boxes hear nothing.
    void storeThatCannotBeWritten()
    {
        // The store is already open when its files go: the database and the two that SQLite puts
        // beside it in WAL mode. The failure therefore has to show in the write, not in open().
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s})
            QFile::remove(b->dir.filePath(u"intake.db"_s + suffix));
        const auto a = b->submit(plain());
        QVERIFY(a);
        QCOMPARE(kindOf(*a), u"storeFailed"_s);
        QVERIFY(b->boxes.queued.isEmpty());
        QCOMPARE(b->boxes.wakes, 0);
    }

    // The intake goes before the store answers: the answer still comes, and
    // the boxes it no longer speaks for are not touched.
    void intakeGoneBeforeTheAnswer()
    {
        std::optional<Answer> got;
        b->intake->submit(plain(), [&got](Answer a) { got = std::move(a); });
        // No events are processed between submit() and this line, so the answer is still to come.
        // The callback then finds its QPointer null and skips the boxes, but it owns `done` and
        // still calls it.
        b->intake.reset();
        QTRY_VERIFY(got);
        QCOMPARE(kindOf(*got), u"accepted"_s);
        QCOMPARE(b->boxes.wakes, 0);
    }
};

int main(int argc, char** argv)
{
    // Has to exist before the tests run, because the waits for the store's answers need an event
    // loop.
    QCoreApplication app(argc, argv);
    // qExec() returns 0 when all tests pass, so combining the results with |= keeps a failure in
    // the first class even if the second one passes.
    int failed = 0;
    {
        TestIntakeChecks t;
        failed |= QTest::qExec(&t, argc, argv);
    }
    {
        TestIntakeStore t;
        failed |= QTest::qExec(&t, argc, argv);
    }
    return failed;
}

#include "tst_intake.moc"
