#pragma once

#include <core/Message.h>
#include <store/Store.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace gw {
class BoxDirectory;
}

// A new message from whoever hands one in: the checks of its fields, the
// idempotency of a repeated request, the store's intake, and the boxes told
// once the store has it. Every way a message comes in goes through here, so
// that a rule is written once and holds for all of them; the answer is a
// value that each way in words in its own terms.
namespace gw::intake {

// Who hands the message in. Today that is whoever holds one of the API's
// tokens, all of them alike; an account (its name, what it may do, its
// limits) will stand here, and the checks and counts that depend on it
// will read it from here.
struct Submitter {};

// One field as the caller's format carried it: absent, null, a text, or a
// value of another kind (a number, an object), which is refused where a text
// is needed.
struct Given {
    enum class Kind { Absent, Null, Text, Other };
    Kind kind = Kind::Absent;
    QString text;  // Text only

    static Given absent() { return {}; }
    static Given null() { return {Kind::Null, {}}; }
    static Given of(QString text) { return {Kind::Text, std::move(text)}; }
    static Given other() { return {Kind::Other, {}}; }
};

// A message as it was asked for, before any check.
struct Submission {
    Submitter origin;
    Given to;         // a phone number; spaces and "-" between its digits are left out
    Given text;
    Given box;        // absent or null: any box
    Given onUnknown;  // absent: "fail"
    Given expiresAt;  // absent or null: never
    // The caller's key for "take this once", as it came; none: no key.
    std::optional<QByteArray> idempotencyKey;
    // With a key only: the request in a normal form (the caller's spacing and
    // order of fields taken out), so that a repeat under the same key is told
    // from another request by comparing these.
    QByteArray requestForm;
};

// The fields a refusal names; fieldName() is how they are called here and
// in a refusal's detail.
enum class Field { To, Text, Box, OnUnknown, ExpiresAt, IdempotencyKey };
QStringView fieldName(Field field);

struct Refusal {
    enum class Reason {
        BadField,     // a field is missing, of the wrong kind, or out of its range
        BadNumber,    // `to` is a text but no phone number
        Conflict,     // the key was used before for another request
        QueueFull,    // more are waiting than the queue may hold: try again later
        StoreFailed,  // the store could not be written: nothing was taken
    };
    Reason reason = Reason::StoreFailed;
    std::optional<Field> field;  // BadField, BadNumber
    // For the person who sent it, in English; where it names its field it
    // begins with fieldName(field).
    QString detail;
};

// Taken now: committed, and the boxes told.
struct Accepted {
    Message message;  // with its history
};
// The key was seen before with the same request: that message, taken once.
struct Replayed {
    Message message;  // with its history
};

using Answer = std::variant<Accepted, Replayed, Refusal>;

// The checks alone, before the store is asked: the message the store is to
// take, or why not. Reads nothing but the submission and which boxes exist;
// the box for a message that names none is chosen by submit(), not here.
// `sharedQueue`: daemons share the store, so a box that is not among
// `boxes` may be another daemon's, and the store decides.
std::variant<NewMessage, Refusal> check(const Submission& submission, const BoxDirectory& boxes, bool sharedQueue);

class Intake : public QObject {
    Q_OBJECT
public:
    Intake(Store& store, BoxDirectory& boxes, QObject* parent = nullptr);

    // Checks the submission and hands what passes to the store. Answers
    // exactly once, on this thread: at once when a check refuses it, else
    // once the store has answered. The boxes hear of a message only after
    // it is committed.
    void submit(Submission submission, std::function<void(Answer)> done);

private:
    Store& m_store;
    BoxDirectory& m_boxes;
};

}  // namespace gw::intake
