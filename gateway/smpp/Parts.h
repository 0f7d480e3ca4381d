#pragma once

#include <smpp/Pdu.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

// Long messages that a client sends in parts: where a part says which message
// it belongs to (a UDH in front of the user data when esm_class has 0x40, or
// the SAR TLVs), and the putting together of the parts into one text.
namespace gw::smpp {

inline constexpr quint8 EsmUdhIndicator = 0x40;

struct PartInfo {
    quint16 reference = 0;  // 8-bit UDH references are widened
    quint8 total = 0;
    quint8 seq = 0;
    bool operator==(const PartInfo &) const = default;
};

struct UserData {
    quint32 error = ESME_ROK;       // a UDH longer than the data, or SAR TLVs missing one of three
    std::optional<PartInfo> part;   // none: a message of its own
    QByteArray text;                // the user data without its UDH
};

// `userData` is short_message, or message_payload when that was sent instead.
UserData userDataOf(quint8 esmClass, const QByteArray &userData, const Tlvs &tlvs);

// The parts of one long message held so far, keyed as the server keys them:
// a reference is only unique for one account, sender and recipient.
struct PartKey {
    QString account;
    QByteArray source;
    QByteArray destination;
    quint16 reference = 0;
    bool operator<(const PartKey &o) const
    {
        return std::tie(account, source, destination, reference)
               < std::tie(o.account, o.source, o.destination, o.reference);
    }
    bool operator==(const PartKey &) const = default;
};

struct Part {
    quint8 total = 0;
    quint8 seq = 0;
    QString text;
    bool operator==(const Part &) const = default;
};

struct Assembly {
    enum class Outcome {
        Waiting,     // stored; parts are still missing
        Complete,    // `text` is the whole message, its parts in order; nothing is held any more
        Duplicate,   // that part is held already: the first one stays
        OutOfRange,  // seq 0, total 0 or seq past total: refused, nothing changes
        Mismatch,    // a total other than the held parts': refused, nothing changes
    };
    Outcome outcome = Outcome::Waiting;
    std::vector<Part> held;  // what to keep for this key after this part
    QString text;
};

// One part more for a key whose held parts are `held` (as a store keeps them).
Assembly addPart(const std::vector<Part> &held, const Part &part);

// addPart over many keys at once, for a server that holds its parts in memory.
class PartBuffer {
public:
    Assembly add(const PartKey &key, const Part &part);
    std::size_t pendingMessages() const { return m_pending.size(); }

private:
    std::map<PartKey, std::vector<Part>> m_pending;
};

}  // namespace gw::smpp
