/*
 * Turns SMPP bytes into Pdu values and back. Splitter cuts the incoming stream into whole PDUs,
 * and decode reads the header, looks the command up in kCommands and fills the body of the
 * matching Kind. encode goes the other way and refuses a body that does not fit its command. Both
 * run the same fields overloads, decode with a Reader and encode with a Writer, so one list of
 * calls sets a body's layout in both directions. Reader and Writer remember a fault instead of
 * throwing, and their caller checks once at the end.
 */
#include "Pdu.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>

namespace gw::smpp {

namespace {

struct StatusRow {
    quint32 code;
    const char *name;
};

constexpr StatusRow kStatuses[] = {
    {ESME_ROK, "ESME_ROK"},
    {ESME_RINVMSGLEN, "ESME_RINVMSGLEN"},
    {ESME_RINVCMDLEN, "ESME_RINVCMDLEN"},
    {ESME_RINVCMDID, "ESME_RINVCMDID"},
    {ESME_RINVBNDSTS, "ESME_RINVBNDSTS"},
    {ESME_RALYBND, "ESME_RALYBND"},
    {ESME_RINVPRTFLG, "ESME_RINVPRTFLG"},
    {ESME_RINVREGDLVFLG, "ESME_RINVREGDLVFLG"},
    {ESME_RSYSERR, "ESME_RSYSERR"},
    {ESME_RINVSRCADR, "ESME_RINVSRCADR"},
    {ESME_RINVDSTADR, "ESME_RINVDSTADR"},
    {ESME_RINVMSGID, "ESME_RINVMSGID"},
    {ESME_RBINDFAIL, "ESME_RBINDFAIL"},
    {ESME_RINVPASWD, "ESME_RINVPASWD"},
    {ESME_RINVSYSID, "ESME_RINVSYSID"},
    {ESME_RCANCELFAIL, "ESME_RCANCELFAIL"},
    {ESME_RMSGQFUL, "ESME_RMSGQFUL"},
    {ESME_RINVSERTYP, "ESME_RINVSERTYP"},
    {ESME_RINVESMCLASS, "ESME_RINVESMCLASS"},
    {ESME_RSUBMITFAIL, "ESME_RSUBMITFAIL"},
    {ESME_RINVSRCTON, "ESME_RINVSRCTON"},
    {ESME_RINVSRCNPI, "ESME_RINVSRCNPI"},
    {ESME_RINVDSTTON, "ESME_RINVDSTTON"},
    {ESME_RINVDSTNPI, "ESME_RINVDSTNPI"},
    {ESME_RINVSYSTYP, "ESME_RINVSYSTYP"},
    {ESME_RTHROTTLED, "ESME_RTHROTTLED"},
    {ESME_RINVSCHED, "ESME_RINVSCHED"},
    {ESME_RINVEXPIRY, "ESME_RINVEXPIRY"},
    {ESME_RX_T_APPN, "ESME_RX_T_APPN"},
    {ESME_RX_P_APPN, "ESME_RX_P_APPN"},
    {ESME_RX_R_APPN, "ESME_RX_R_APPN"},
    {ESME_RQUERYFAIL, "ESME_RQUERYFAIL"},
    {ESME_RINVOPTPARSTREAM, "ESME_RINVOPTPARSTREAM"},
    {ESME_ROPTPARNOTALLWD, "ESME_ROPTPARNOTALLWD"},
    {ESME_RINVPARLEN, "ESME_RINVPARLEN"},
    {ESME_RMISSINGOPTPARAM, "ESME_RMISSINGOPTPARAM"},
    {ESME_RINVOPTPARAMVAL, "ESME_RINVOPTPARAMVAL"},
    {ESME_RDELIVERYFAILURE, "ESME_RDELIVERYFAILURE"},
    {ESME_RUNKNOWNERR, "ESME_RUNKNOWNERR"},
};

// Which body each command carries.
enum class Kind { Empty, Bind, BindResp, ShortMessage, Data, MessageIdResp, Query, QueryResp, Cancel };

struct CommandRow {
    quint32 id;
    const char *name;
    Kind kind;
};

// The Kind in a row decides which Body alternative decode creates and encode accepts. A command
// without a row is refused by both, and responseTo answers it with generic_nack.
constexpr CommandRow kCommands[] = {
    {GenericNack, "generic_nack", Kind::Empty},
    {BindReceiver, "bind_receiver", Kind::Bind},
    {BindReceiverResp, "bind_receiver_resp", Kind::BindResp},
    {BindTransmitter, "bind_transmitter", Kind::Bind},
    {BindTransmitterResp, "bind_transmitter_resp", Kind::BindResp},
    {QuerySm, "query_sm", Kind::Query},
    {QuerySmResp, "query_sm_resp", Kind::QueryResp},
    {SubmitSm, "submit_sm", Kind::ShortMessage},
    {SubmitSmResp, "submit_sm_resp", Kind::MessageIdResp},
    {DeliverSm, "deliver_sm", Kind::ShortMessage},
    {DeliverSmResp, "deliver_sm_resp", Kind::MessageIdResp},
    {Unbind, "unbind", Kind::Empty},
    {UnbindResp, "unbind_resp", Kind::Empty},
    {CancelSm, "cancel_sm", Kind::Cancel},
    {CancelSmResp, "cancel_sm_resp", Kind::Empty},
    {BindTransceiver, "bind_transceiver", Kind::Bind},
    {BindTransceiverResp, "bind_transceiver_resp", Kind::BindResp},
    {EnquireLink, "enquire_link", Kind::Empty},
    {EnquireLinkResp, "enquire_link_resp", Kind::Empty},
    {DataSm, "data_sm", Kind::Data},
    {DataSmResp, "data_sm_resp", Kind::MessageIdResp},
};

const CommandRow *commandRow(quint32 id)
{
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [id](const CommandRow &row) { return row.id == id; });
    return it == std::end(kCommands) ? nullptr : it;
}

// The TLVs whose length SMPP fixes; a value of another length is refused
// with ESME_RINVPARLEN. Tags outside the table are kept unchecked.
struct TlvRow {
    quint16 tag;
    int minLength;
    int maxLength;
};

// Only Reader::tlvs consults these bounds, both inclusive. A sar_total_segments of two octets is
// refused, while message_payload may have any length that the 16-bit length field can express.
constexpr TlvRow kTlvs[] = {
    {TagDestAddrSubunit, 1, 1},
    {TagQosTimeToLive, 4, 4},
    {TagPayloadType, 1, 1},
    {TagReceiptedMessageId, 1, 65},
    {TagUserMessageReference, 2, 2},
    {TagSourcePort, 2, 2},
    {TagDestinationPort, 2, 2},
    {TagSarMsgRefNum, 2, 2},
    {TagLanguageIndicator, 1, 1},
    {TagSarTotalSegments, 1, 1},
    {TagSarSegmentSeqnum, 1, 1},
    {TagScInterfaceVersion, 1, 1},
    {TagNetworkErrorCode, 3, 3},
    {TagMessagePayload, 0, 0xFFFF},
    {TagMoreMessagesToSend, 1, 1},
    {TagMessageState, 1, 1},
};

// A C-octet string field: its SMPP size with the NUL, and what a server
// answers when a client's is longer.
struct CString {
    // Becomes Decoded::reason when the field is at fault, so it has to outlive the Reader; string
    // literals do.
    const char *name;
    int size;
    quint32 tooLong;
};

constexpr CString kSystemId{"system_id", 16, ESME_RINVSYSID};
// The size counts the NUL, so a password has at most 8 characters.
constexpr CString kPassword{"password", 9, ESME_RINVPASWD};
constexpr CString kSystemType{"system_type", 13, ESME_RINVSYSTYP};
constexpr CString kAddressRange{"address_range", 41, ESME_RINVPARLEN};
constexpr CString kServiceType{"service_type", 6, ESME_RINVSERTYP};
constexpr CString kSourceAddr{"source_addr", 21, ESME_RINVSRCADR};
constexpr CString kDestinationAddr{"destination_addr", 21, ESME_RINVDSTADR};
// data_sm has room for 65 octets where submit_sm has 21, hence separate entries under the same
// name.
constexpr CString kDataSourceAddr{"source_addr", 65, ESME_RINVSRCADR};
constexpr CString kDataDestinationAddr{"destination_addr", 65, ESME_RINVDSTADR};
constexpr CString kScheduleDeliveryTime{"schedule_delivery_time", 17, ESME_RINVSCHED};
constexpr CString kValidityPeriod{"validity_period", 17, ESME_RINVEXPIRY};
constexpr CString kMessageId{"message_id", 65, ESME_RINVMSGID};
constexpr CString kFinalDate{"final_date", 17, ESME_RINVPARLEN};

// Reads `width` octets, most significant first; the caller makes sure they exist and that width is
// at most 4. 00 00 01 02 gives 258. The quint8 cast matters where char is signed: an octet of 0x80
// or more would otherwise set all the higher bits.
quint32 readBE(const char *p, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

// Appends the low `width` octets of v, most significant first; higher bits are dropped. 0x0424
// with width 2 becomes 04 24.
void writeBE(QByteArray &out, quint32 v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Reads a body field by field; the first fault stops it and is kept.
class Reader {
public:
    explicit Reader(QByteArrayView body) : m_data(body) {}

    bool failed() const { return m_error != ESME_ROK; }
    quint32 error() const { return m_error; }
    const char *reason() const { return m_reason; }
    bool atEnd() const { return m_pos == m_data.size(); }

    // Later calls change nothing, so the status sent back names the first fault and not one that
    // followed from it.
    void fail(quint32 status, const char *why)
    {
        if (!failed()) {
            m_error = status;
            m_reason = why;
        }
    }

    // Like the other reads, does nothing after a fault and leaves v as it was. That lets the
    // fields overloads call one read after another without checking in between.
    void u8(quint8 &v)
    {
        if (failed())
            return;
        if (m_pos >= m_data.size())
            return fail(ESME_RINVCMDLEN, "body ends inside its fields");
        v = quint8(m_data[m_pos++]);
    }

    void cstr(QByteArray &v, const CString &field)
    {
        if (failed())
            return;
        // m_pos never passes the end, so this slice is valid; at the very end it is empty and the
        // NUL is simply not found.
        const auto rest = m_data.sliced(m_pos);
        const auto nul = rest.indexOf('\0');
        if (nul < 0)
            return fail(ESME_RINVCMDLEN, field.name);  // runs to the end without its NUL
        // The NUL counts here: a password of 8 characters takes 9 octets and passes, one of 9
        // takes 10 and gets ESME_RINVPASWD. A string with no NUL anywhere in the rest has already
        // been reported as a bad command length.
        if (nul + 1 > field.size)
            return fail(field.tooLong, field.name);
        v = rest.first(nul).toByteArray();
        m_pos += nul + 1;
    }

    void address(Address &a, const CString &field)
    {
        u8(a.ton);
        u8(a.npi);
        cstr(a.address, field);
    }

    void shortMessage(QByteArray &v)
    {
        quint8 length = 0;
        u8(length);
        if (failed())
            return;
        // In one octet only 255 can exceed the limit of 254.
        if (length > MaxShortMessage)
            return fail(ESME_RINVMSGLEN, "sm_length");
        // Checked before slicing, since sliced() requires a range inside the view.
        if (m_data.size() - m_pos < length)
            return fail(ESME_RINVCMDLEN, "short_message runs past the end");
        v = m_data.sliced(m_pos, length).toByteArray();
        m_pos += length;
    }

    // Takes everything up to the end of the body, so it has to be the last read of a body. Order
    // and repeated tags are kept; no TLVs at all is fine.
    void tlvs(Tlvs &out)
    {
        while (!failed() && !atEnd()) {
            // Tag and length take two octets each. A remainder of 1 to 3 octets cannot be a TLV,
            // and reading it as one would pass the end.
            if (m_data.size() - m_pos < 4)
                return fail(ESME_RINVOPTPARSTREAM, "TLV header runs past the end");
            const quint16 tag = quint16(readBE(m_data.data() + m_pos, 2));
            const int length = int(readBE(m_data.data() + m_pos + 2, 2));
            m_pos += 4;
            // Exactly `length` octets left is enough: 02 0E 00 01 03 is a whole TLV with the
            // one-octet value 3.
            if (m_data.size() - m_pos < length)
                return fail(ESME_RINVOPTPARSTREAM, "TLV value runs past the end");
            const auto row = std::find_if(std::begin(kTlvs), std::end(kTlvs),
                                          [tag](const TlvRow &r) { return r.tag == tag; });
            if (row != std::end(kTlvs) && (length < row->minLength || length > row->maxLength))
                return fail(ESME_RINVPARLEN, "TLV of the wrong length");
            out.push_back({tag, m_data.sliced(m_pos, length).toByteArray()});
            m_pos += length;
        }
    }

private:
    // A view, not a copy: the bytes must outlive the Reader. The values read are copied out, so
    // the decoded body does not depend on them.
    QByteArrayView m_data;
    // Index of the next unread octet. It moves only after a read has been checked, and stays
    // between 0 and the size of the data.
    qsizetype m_pos = 0;
    quint32 m_error = ESME_ROK;
    const char *m_reason = "";
};

// Writes a body field by field; a field over its SMPP size spoils the result.
class Writer {
public:
    // Public because encode writes the header straight into it, and later patches the length
    // there.
    QByteArray out;
    // Once set it stays set. Writing goes on regardless, so `out` is meaningful only while this is
    // false.
    bool bad = false;

    void u8(const quint8 &v) { out.append(char(v)); }

    void cstr(const QByteArray &v, const CString &field)
    {
        // A NUL inside the value would end the field early for the receiver and shift every field
        // after it.
        if (v.size() + 1 > field.size || v.contains('\0'))
            bad = true;
        out.append(v);
        out.append('\0');
    }

    void address(const Address &a, const CString &field)
    {
        u8(a.ton);
        u8(a.npi);
        cstr(a.address, field);
    }

    void shortMessage(const QByteArray &v)
    {
        // Beyond 255 the length octet below would wrap: 256 would be written as 0. The flag keeps
        // such bytes from being returned.
        if (v.size() > MaxShortMessage)
            bad = true;
        out.append(char(quint8(v.size())));
        out.append(v);
    }

    void tlvs(const Tlvs &tlvs)
    {
        for (const Tlv &t : tlvs) {
            // The length field has two octets, and writeBE would cut a larger size down to its low
            // 16 bits.
            if (t.value.size() > 0xFFFF)
                bad = true;
            writeBE(out, t.tag, 2);
            writeBE(out, quint32(t.value.size()), 2);
            out.append(t.value);
        }
    }
};

// Each body's fields in their SMPP order, written once for both directions
// (B is the body for the Reader, the const body for the Writer).

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, Bind>
void fields(A &a, B &b, quint32)
{
    // The order of these calls is the order on the wire. The Reader fills each member and the
    // Writer appends it, so a change here alters decoding and encoding together.
    a.cstr(b.systemId, kSystemId);
    a.cstr(b.password, kPassword);
    a.cstr(b.systemType, kSystemType);
    a.u8(b.interfaceVersion);
    a.address(b.addressRange, kAddressRange);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, BindResp>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.systemId, kSystemId);
    a.tlvs(b.tlvs);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, ShortMessage>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.serviceType, kServiceType);
    a.address(b.source, kSourceAddr);
    a.address(b.destination, kDestinationAddr);
    a.u8(b.esmClass);
    a.u8(b.protocolId);
    a.u8(b.priorityFlag);
    a.cstr(b.scheduleDeliveryTime, kScheduleDeliveryTime);
    a.cstr(b.validityPeriod, kValidityPeriod);
    a.u8(b.registeredDelivery);
    a.u8(b.replaceIfPresent);
    a.u8(b.dataCoding);
    a.u8(b.smDefaultMsgId);
    // Writes or reads sm_length along with the text, so the length has no call of its own. The
    // TLVs come after it because they take up the rest of the body.
    a.shortMessage(b.shortMessage);
    a.tlvs(b.tlvs);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, Data>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.serviceType, kServiceType);
    a.address(b.source, kDataSourceAddr);
    a.address(b.destination, kDataDestinationAddr);
    a.u8(b.esmClass);
    a.u8(b.registeredDelivery);
    a.u8(b.dataCoding);
    a.tlvs(b.tlvs);
}

// The one body whose layout depends on the command, which is why all overloads take the id. On
// submit_sm_resp or deliver_sm_resp, octets after message_id stay unread and decode reports them
// as surplus.
template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, MessageIdResp>
void fields(A &a, B &b, quint32 id)
{
    a.cstr(b.messageId, kMessageId);
    if (id == DataSmResp)  // the only one of the three that carries TLVs
        a.tlvs(b.tlvs);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, Query>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.messageId, kMessageId);
    a.address(b.source, kSourceAddr);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, QueryResp>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.messageId, kMessageId);
    a.cstr(b.finalDate, kFinalDate);
    a.u8(b.messageState);
    a.u8(b.errorCode);
}

template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, Cancel>
void fields(A &a, B &b, quint32)
{
    a.cstr(b.serviceType, kServiceType);
    a.cstr(b.messageId, kMessageId);
    a.address(b.source, kSourceAddr);
    a.address(b.destination, kDestinationAddr);
}

// Reads nothing, so an unbind or enquire_link that arrives with a body fails decode's check for
// leftover bytes.
template <class A, class B>
    requires std::is_same_v<std::remove_const_t<B>, std::monostate>
void fields(A &, B &, quint32)
{
}

// Supplies decode with the default-filled body to read into, and encode with the variant index
// that a command's body must have. A new Kind needs a case here as well as its fields overload.
Body emptyBody(Kind kind)
{
    switch (kind) {
    case Kind::Empty: return std::monostate{};
    case Kind::Bind: return Bind{};
    case Kind::BindResp: return BindResp{};
    case Kind::ShortMessage: return ShortMessage{};
    case Kind::Data: return Data{};
    case Kind::MessageIdResp: return MessageIdResp{};
    case Kind::Query: return Query{};
    case Kind::QueryResp: return QueryResp{};
    case Kind::Cancel: return Cancel{};
    }
    return std::monostate{};
}

// A response with an error status may come (and is sent) without its body.
bool bodyMayBeOmitted(quint32 id, quint32 status)
{
    // GenericNack is 0x80000000, the bit that marks every response, so it doubles as a mask.
    // Requests must always have their body.
    return (id & GenericNack) && status != ESME_ROK;
}

// Narrower than bodyMayBeOmitted: decode accepts a missing body on any failed response, but encode
// leaves it out only for these four. A failed deliver_sm_resp is still sent with its message_id.
bool omitsBodyOnError(quint32 id)
{
    return id == SubmitSmResp || id == BindReceiverResp || id == BindTransmitterResp
           || id == BindTransceiverResp;
}

}  // namespace

const char *statusName(quint32 status)
{
    const auto it = std::find_if(std::begin(kStatuses), std::end(kStatuses),
                                 [status](const StatusRow &row) { return row.code == status; });
    return it == std::end(kStatuses) ? nullptr : it->name;
}

const char *commandName(quint32 commandId)
{
    const CommandRow *row = commandRow(commandId);
    return row ? row->name : nullptr;
}

bool isKnownCommand(quint32 commandId)
{
    return commandRow(commandId) != nullptr;
}

quint32 responseTo(quint32 commandId)
{
    // Both cases must be caught before the bit is set below: a response already has it, and an
    // unknown id would yield a response that does not exist. submit_sm, 0x00000004, becomes
    // 0x80000004, while 0x00000007 gives generic_nack.
    if ((commandId & GenericNack) || !isKnownCommand(commandId))
        return GenericNack;
    return commandId | GenericNack;
}

Tlv Tlv::integer(quint16 tag, quint32 value, int width)
{
    Tlv t{tag, {}};
    writeBE(t.value, value, width);
    return t;
}

Tlv Tlv::cString(quint16 tag, QByteArrayView text)
{
    Tlv t{tag, text.toByteArray()};
    t.value.append('\0');
    return t;
}

// The first match wins when a tag is repeated. The pointer refers into `tlvs` and is valid only
// until that vector changes or goes away.
const Tlv *findTlv(const Tlvs &tlvs, quint16 tag)
{
    const auto it = std::find_if(tlvs.begin(), tlvs.end(), [tag](const Tlv &t) { return t.tag == tag; });
    return it == tlvs.end() ? nullptr : &*it;
}

std::optional<quint32> tlvInteger(const Tlvs &tlvs, quint16 tag)
{
    const Tlv *t = findTlv(tlvs, tag);
    // An absent tag and a value of another size look the same to the caller. The three octets of
    // network_error_code, for instance, give nullopt.
    if (!t || (t->value.size() != 1 && t->value.size() != 2 && t->value.size() != 4))
        return std::nullopt;
    return readBE(t->value.constData(), int(t->value.size()));
}

std::optional<QByteArray> tlvCString(const Tlvs &tlvs, quint16 tag)
{
    const Tlv *t = findTlv(tlvs, tag);
    // An empty value has no NUL and gives nullopt, whereas a lone NUL is a valid empty string.
    if (!t || !t->value.endsWith('\0'))
        return std::nullopt;
    const QByteArray text = t->value.chopped(1);
    if (text.contains('\0'))
        return std::nullopt;
    return text;
}

Decoded decode(QByteArrayView bytes)
{
    Decoded d;
    Header &h = d.pdu.header;
    // Each header field is read as soon as its octets are there, so that even a PDU cut short
    // keeps what it had, such as the id, for the answer or the log.
    if (bytes.size() >= 4)
        h.length = readBE(bytes.data(), 4);
    if (bytes.size() >= 8)
        h.id = readBE(bytes.data() + 4, 4);
    if (bytes.size() >= 12)
        h.status = readBE(bytes.data() + 8, 4);
    if (bytes.size() >= HeaderLength)
        h.sequence = readBE(bytes.data() + 12, 4);
    // Needs exactly one PDU: the length it declares must equal the octets given, neither fewer nor
    // more. Past this check the slice at HeaderLength is valid.
    if (bytes.size() < HeaderLength || h.length != quint32(bytes.size()) || h.length > MaxCommandLength) {
        d.error = ESME_RINVCMDLEN;
        d.reason = "command_length";
        return d;
    }
    const CommandRow *row = commandRow(h.id);
    if (!row) {
        d.error = ESME_RINVCMDID;
        d.reason = "command_id";
        return d;
    }
    const QByteArrayView body = bytes.sliced(HeaderLength);
    d.pdu.body = emptyBody(row->kind);
    // Has to come before the Reader, which would fail on the first missing field. A submit_sm_resp
    // of 16 octets with ESME_RTHROTTLED is accepted with an empty message_id; with ESME_ROK it
    // goes on and is refused for lack of that field.
    if (body.isEmpty() && bodyMayBeOmitted(h.id, h.status))
        return d;
    Reader reader(body);
    std::visit([&](auto &b) { fields(reader, b, h.id); }, d.pdu.body);
    // Bodies without TLVs can end before the data does, and the surplus makes the command length
    // wrong.
    if (!reader.failed() && !reader.atEnd())
        reader.fail(ESME_RINVCMDLEN, "bytes after the last field");
    if (reader.failed()) {
        d.error = reader.error();
        d.reason = reader.reason();
        // Drops the fields read before the fault, so a caller never sees a half-filled body. The
        // alternative still matches the command.
        d.pdu.body = emptyBody(row->kind);
    }
    return d;
}

std::optional<QByteArray> encode(const Pdu &pdu)
{
    const CommandRow *row = commandRow(pdu.header.id);
    // Comparing the variant indexes catches a body meant for another command, such as a Bind under
    // submit_sm, before anything is written.
    if (!row || pdu.body.index() != emptyBody(row->kind).index())
        return std::nullopt;
    Writer w;
    writeBE(w.out, 0, 4);  // command_length, filled in below
    writeBE(w.out, pdu.header.id, 4);
    writeBE(w.out, pdu.header.status, 4);
    writeBE(w.out, pdu.header.sequence, 4);
    // The body is left out on an error status even if its members are set.
    if (!(omitsBodyOnError(pdu.header.id) && pdu.header.status != ESME_ROK))
        std::visit([&](const auto &b) { fields(w, b, pdu.header.id); }, pdu.body);
    if (w.bad || w.out.size() > MaxCommandLength)
        return std::nullopt;
    const quint32 length = quint32(w.out.size());
    // Overwrites the four zero octets put in first, as the size is known only now. A bare header
    // of 16 octets gets 00 00 00 10.
    for (int i = 0; i < 4; ++i)
        w.out[i] = char((length >> (8 * (3 - i))) & 0xFF);
    return w.out;
}

void Splitter::append(QByteArrayView bytes)
{
    // After a bad length there is no telling where the next PDU starts, so further input is
    // dropped and the buffer stays empty.
    if (!m_broken)
        m_buffer.append(bytes.data(), bytes.size());
}

// Gives at most one PDU per call. A single append may have brought several, so the caller repeats
// this until it gets NeedMore.
Splitter::Next Splitter::next()
{
    Next n;
    if (m_broken) {
        n.kind = Next::Kind::BadLength;
        n.header = m_badHeader;
        return n;
    }
    if (m_buffer.size() < 4)
        return n;
    const quint32 length = readBE(m_buffer.constData(), 4);
    // Judged from the first four octets, before waiting for the rest. Otherwise a length of
    // 0xFFFFFFFF would keep the buffer growing for a PDU that may not be taken anyway.
    if (length < HeaderLength || length > MaxCommandLength) {
        m_broken = true;
        m_badHeader.length = length;
        // Only what has arrived is read: with 12 octets buffered the id is known and the sequence
        // stays 0. This must happen before the buffer is cleared.
        if (m_buffer.size() >= 8)
            m_badHeader.id = readBE(m_buffer.constData() + 4, 4);
        if (m_buffer.size() >= HeaderLength)
            m_badHeader.sequence = readBE(m_buffer.constData() + 12, 4);
        m_buffer.clear();
        n.kind = Next::Kind::BadLength;
        n.header = m_badHeader;
        return n;
    }
    if (m_buffer.size() < qsizetype(length))
        return n;
    n.kind = Next::Kind::Pdu;
    // Taken out before the remove below discards it. With a 16-octet enquire_link and 5 octets of
    // the next PDU buffered, the 16 are returned and the 5 wait for more.
    n.pdu = m_buffer.first(length);
    m_buffer.remove(0, length);
    n.header.length = length;
    n.header.id = readBE(n.pdu.constData() + 4, 4);
    n.header.status = readBE(n.pdu.constData() + 8, 4);
    n.header.sequence = readBE(n.pdu.constData() + 12, 4);
    return n;
}

}  // namespace gw::smpp
