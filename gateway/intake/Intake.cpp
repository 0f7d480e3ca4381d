#include <intake/Intake.h>

#include <boxes/BoxDirectory.h>

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcIntake, "nc.gateway.intake", QtInfoMsg)

namespace gw::intake {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxIdempotencyKey = 200;

Refusal badField(Field field, QString detail)
{
    return Refusal{Refusal::Reason::BadField, field, std::move(detail)};
}

bool validIdempotencyKey(QByteArrayView key)
{
    if (key.isEmpty() || key.size() > kMaxIdempotencyKey)
        return false;
    for (char c : key) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

// A field that must be a text: its refusal when it is none.
std::optional<Refusal> needText(Field field, const Given& given)
{
    if (given.kind == Given::Kind::Text)
        return std::nullopt;
    const QString name = fieldName(field).toString();
    return badField(field, given.kind == Given::Kind::Absent ? name + u" is required"_s : name + u" must be a string"_s);
}

// The number as a box dials it: what the user typed without the spaces and
// dashes that group its digits, then an optional + and 1 to 20 digits (a
// number has at most 15 digits, an operator's prefix and extension a few
// more); anything else, a letter, a tab or a digit of another script, is no
// number a box could send to.
std::optional<QString> phoneNumber(QStringView typed)
{
    constexpr qsizetype kMaxDigits = 20;
    QString number;
    number.reserve(typed.size());
    for (QChar c : typed) {
        if (c != u' ' && c != u'-')
            number.append(c);
    }
    const QStringView digits = QStringView(number).sliced(number.startsWith(u'+') ? 1 : 0);
    if (digits.isEmpty() || digits.size() > kMaxDigits)
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return number;
}

bool absentOrNull(const Given& given)
{
    return given.kind == Given::Kind::Absent || given.kind == Given::Kind::Null;
}

}  // namespace

QStringView fieldName(Field field)
{
    switch (field) {
    case Field::To: return u"to";
    case Field::Text: return u"text";
    case Field::Box: return u"box";
    case Field::OnUnknown: return u"onUnknown";
    case Field::ExpiresAt: return u"expiresAt";
    case Field::IdempotencyKey: return u"idempotencyKey";
    }
    return u"?";
}

std::variant<NewMessage, Refusal> check(const Submission& s, const BoxDirectory& boxes, bool sharedQueue)
{
    NewMessage m;
    if (auto r = needText(Field::To, s.to))
        return *r;
    const auto number = phoneNumber(s.to.text);
    if (!number)
        return Refusal{Refusal::Reason::BadNumber, Field::To,
                       u"to must be a phone number: an optional + and 1 to 20 digits (spaces and - are left out)"_s};
    m.to = *number;

    if (auto r = needText(Field::Text, s.text))
        return *r;
    m.text = s.text.text;
    if (m.text.isEmpty())
        return badField(Field::Text, u"text must not be empty"_s);
    // Characters that a store cannot keep as given: PostgreSQL's text holds
    // no NUL, and SQLite reads the two noncharacters back as U+FFFD; none of
    // them is anything a handset shows.
    for (const QChar c : std::as_const(m.text)) {
        if (c.unicode() == 0 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return badField(Field::Text, u"text must not hold U+0000, U+FFFE or U+FFFF"_s);
    }

    if (!absentOrNull(s.box)) {
        if (s.box.kind != Given::Kind::Text)
            return badField(Field::Box, u"box must be a string"_s);
        m.box = s.box.text;
        // On a shared queue the box may be another daemon's: the store takes
        // the message if a daemon registered it, and it waits for that one.
        if (!boxes.hasBox(m.box)) {
            if (!sharedQueue)
                return badField(Field::Box, u"no box of that name: "_s + m.box);
            m.boxElsewhere = true;
        }
    }

    if (s.onUnknown.kind != Given::Kind::Absent) {
        const auto v = s.onUnknown.kind == Given::Kind::Text ? onUnknownFromName(s.onUnknown.text) : std::nullopt;
        if (!v)
            return badField(Field::OnUnknown, u"onUnknown must be \"fail\" or \"retry\""_s);
        m.onUnknown = *v;
    }

    if (!absentOrNull(s.expiresAt)) {
        const auto t = s.expiresAt.kind == Given::Kind::Text ? parseIsoTime(s.expiresAt.text) : std::nullopt;
        if (!t)
            return badField(Field::ExpiresAt,
                            u"expiresAt must be an ISO 8601 time with a zone, as 2027-01-01T00:00:00Z"_s);
        m.expiresAt = *t;
    }

    if (s.idempotencyKey) {
        if (!validIdempotencyKey(*s.idempotencyKey))
            return badField(Field::IdempotencyKey,
                            fieldName(Field::IdempotencyKey).toString() + u" must be 1 to 200 visible ASCII characters"_s);
        m.idempotencyKey = QString::fromLatin1(*s.idempotencyKey);
        m.requestHash = QCryptographicHash::hash(s.requestForm, QCryptographicHash::Sha256);
    }
    return m;
}

Intake::Intake(Store& store, BoxDirectory& boxes, QObject* parent)
    : QObject(parent), m_store(store), m_boxes(boxes)
{
}

void Intake::submit(Submission submission, std::function<void(Answer)> done)
{
    auto checked = check(submission, m_boxes, m_store.isShared());
    if (auto* refused = std::get_if<Refusal>(&checked))
        return done(std::move(*refused));
    NewMessage m = std::get<NewMessage>(std::move(checked));
    if (m.box.isEmpty())
        m.assignedBox = m_boxes.chooseBox();

    QPointer<Intake> self(this);
    const QString assigned = m.box.isEmpty() ? m.assignedBox : m.box;
    const QString named = m.box;
    m_store.enqueue(std::move(m), [self, assigned, named, done = std::move(done)](EnqueueResult result) {
        using Kind = EnqueueResult::Kind;
        switch (result.kind) {
        case Kind::Created:
            if (self) {
                qCInfo(lcIntake).noquote() << "message" << result.message.id << "queued"
                                           << (assigned.isEmpty() ? u"for any box"_s : u"for box "_s + assigned);
                // The store has it: the boxes may take it now.
                if (!assigned.isEmpty())
                    self->m_boxes.queuedFor(assigned);
                self->m_boxes.wake();
            }
            return done(Accepted{std::move(result.message)});
        case Kind::Existing:
            return done(Replayed{std::move(result.message)});
        case Kind::Conflict:
            return done(Refusal{Refusal::Reason::Conflict, std::nullopt,
                                u"this idempotency key was used before with another request"_s});
        case Kind::UnknownBox:
            return done(badField(Field::Box, u"no box of that name: "_s + named));
        case Kind::QueueFull:
            return done(Refusal{Refusal::Reason::QueueFull, std::nullopt, u"the queue is full; try again later"_s});
        case Kind::StoreFailed:
            break;
        }
        qCWarning(lcIntake) << "a message could not be stored";
        done(Refusal{Refusal::Reason::StoreFailed, std::nullopt, u"the store could not be written"_s});
    });
}

}  // namespace gw::intake
