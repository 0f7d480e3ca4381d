#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The SMPP 3.4 PDUs that ncsmsd speaks as an SMSC to its clients, as plain
// values: the header, a splitter that cuts a TCP stream into whole PDUs, and
// the decoding and encoding of each body. Pure functions: no socket, no
// session state; a malformed PDU is a value carrying the command_status that
// the server answers with, never an exception.
namespace gw::smpp {

// command_status values, with their SMPP 3.4 names (statusName).
enum Status : quint32 {
    ESME_ROK = 0x00000000,
    ESME_RINVMSGLEN = 0x00000001,
    ESME_RINVCMDLEN = 0x00000002,
    ESME_RINVCMDID = 0x00000003,
    ESME_RINVBNDSTS = 0x00000004,
    ESME_RALYBND = 0x00000005,
    ESME_RINVPRTFLG = 0x00000006,
    ESME_RINVREGDLVFLG = 0x00000007,
    ESME_RSYSERR = 0x00000008,
    ESME_RINVSRCADR = 0x0000000A,
    ESME_RINVDSTADR = 0x0000000B,
    ESME_RINVMSGID = 0x0000000C,
    ESME_RBINDFAIL = 0x0000000D,
    ESME_RINVPASWD = 0x0000000E,
    ESME_RINVSYSID = 0x0000000F,
    ESME_RCANCELFAIL = 0x00000011,
    ESME_RMSGQFUL = 0x00000014,
    ESME_RINVSERTYP = 0x00000015,
    ESME_RINVESMCLASS = 0x00000043,
    ESME_RSUBMITFAIL = 0x00000045,
    ESME_RINVSRCTON = 0x00000048,
    ESME_RINVSRCNPI = 0x00000049,
    ESME_RINVDSTTON = 0x00000050,
    ESME_RINVDSTNPI = 0x00000051,
    ESME_RINVSYSTYP = 0x00000053,
    ESME_RTHROTTLED = 0x00000058,
    ESME_RINVSCHED = 0x00000061,
    ESME_RINVEXPIRY = 0x00000062,
    ESME_RX_T_APPN = 0x00000064,
    ESME_RX_P_APPN = 0x00000065,
    ESME_RX_R_APPN = 0x00000066,
    ESME_RQUERYFAIL = 0x00000067,
    ESME_RINVOPTPARSTREAM = 0x000000C0,  // a TLV that runs past the end of the PDU
    ESME_ROPTPARNOTALLWD = 0x000000C1,
    ESME_RINVPARLEN = 0x000000C2,        // a known TLV of the wrong length
    ESME_RMISSINGOPTPARAM = 0x000000C3,
    ESME_RINVOPTPARAMVAL = 0x000000C4,
    ESME_RDELIVERYFAILURE = 0x000000FE,
    ESME_RUNKNOWNERR = 0x000000FF,
};
const char *statusName(quint32 status);  // nullptr for a code outside the table

enum Command : quint32 {
    GenericNack = 0x80000000,
    BindReceiver = 0x00000001,
    BindReceiverResp = 0x80000001,
    BindTransmitter = 0x00000002,
    BindTransmitterResp = 0x80000002,
    QuerySm = 0x00000003,
    QuerySmResp = 0x80000003,
    SubmitSm = 0x00000004,
    SubmitSmResp = 0x80000004,
    DeliverSm = 0x00000005,
    DeliverSmResp = 0x80000005,
    Unbind = 0x00000006,
    UnbindResp = 0x80000006,
    CancelSm = 0x00000008,
    CancelSmResp = 0x80000008,
    BindTransceiver = 0x00000009,
    BindTransceiverResp = 0x80000009,
    EnquireLink = 0x00000015,
    EnquireLinkResp = 0x80000015,
    DataSm = 0x00000103,
    DataSmResp = 0x80000103,
};
const char *commandName(quint32 commandId);  // nullptr for a command we do not speak
bool isKnownCommand(quint32 commandId);
// The command of the answer to `commandId`: its _resp, or generic_nack for a
// command we do not know or one that is itself a response.
quint32 responseTo(quint32 commandId);

enum Tag : quint16 {
    TagDestAddrSubunit = 0x0005,
    TagQosTimeToLive = 0x0017,
    TagPayloadType = 0x0019,
    TagReceiptedMessageId = 0x001E,
    TagUserMessageReference = 0x0204,
    TagSourcePort = 0x020A,
    TagDestinationPort = 0x020B,
    TagSarMsgRefNum = 0x020C,
    TagLanguageIndicator = 0x020D,
    TagSarTotalSegments = 0x020E,
    TagSarSegmentSeqnum = 0x020F,
    TagScInterfaceVersion = 0x0210,
    TagNetworkErrorCode = 0x0423,
    TagMessagePayload = 0x0424,
    TagMoreMessagesToSend = 0x0426,
    TagMessageState = 0x0427,
};

inline constexpr int HeaderLength = 16;
inline constexpr int MaxCommandLength = 64 * 1024;
inline constexpr int MaxShortMessage = 254;
inline constexpr quint8 InterfaceVersion = 0x34;

struct Header {
    quint32 length = 0;  // filled in by encode
    quint32 id = 0;
    quint32 status = ESME_ROK;
    quint32 sequence = 0;
    bool operator==(const Header &) const = default;
};

// An optional parameter. Unknown tags are kept as they came, in order.
struct Tlv {
    quint16 tag = 0;
    QByteArray value;

    static Tlv integer(quint16 tag, quint32 value, int width);  // width 1, 2 or 4 octets
    static Tlv cString(quint16 tag, QByteArrayView text);        // with its NUL
    bool operator==(const Tlv &) const = default;
};
using Tlvs = std::vector<Tlv>;
const Tlv *findTlv(const Tlvs &tlvs, quint16 tag);
std::optional<quint32> tlvInteger(const Tlvs &tlvs, quint16 tag);    // 1, 2 or 4 octets
std::optional<QByteArray> tlvCString(const Tlvs &tlvs, quint16 tag);  // without its NUL

struct Address {
    quint8 ton = 0;
    quint8 npi = 0;
    QByteArray address;
    bool operator==(const Address &) const = default;
};

// bind_transmitter, bind_receiver, bind_transceiver.
struct Bind {
    QByteArray systemId;
    QByteArray password;
    QByteArray systemType;
    quint8 interfaceVersion = InterfaceVersion;
    Address addressRange;
    bool operator==(const Bind &) const = default;
};

// bind_*_resp. Without a body when its command_status is not ESME_ROK.
struct BindResp {
    QByteArray systemId;
    Tlvs tlvs;
    bool operator==(const BindResp &) const = default;
};

// submit_sm and deliver_sm.
struct ShortMessage {
    QByteArray serviceType;
    Address source;
    Address destination;
    quint8 esmClass = 0;
    quint8 protocolId = 0;
    quint8 priorityFlag = 0;
    QByteArray scheduleDeliveryTime;
    QByteArray validityPeriod;
    quint8 registeredDelivery = 0;
    quint8 replaceIfPresent = 0;
    quint8 dataCoding = 0;
    quint8 smDefaultMsgId = 0;
    QByteArray shortMessage;  // sm_length is its size
    Tlvs tlvs;
    bool operator==(const ShortMessage &) const = default;
};

struct Data {
    QByteArray serviceType;
    Address source;
    Address destination;
    quint8 esmClass = 0;
    quint8 registeredDelivery = 0;
    quint8 dataCoding = 0;
    Tlvs tlvs;
    bool operator==(const Data &) const = default;
};

// submit_sm_resp (no body when its status is not ESME_ROK), deliver_sm_resp
// (message_id empty), data_sm_resp (with TLVs).
struct MessageIdResp {
    QByteArray messageId;
    Tlvs tlvs;
    bool operator==(const MessageIdResp &) const = default;
};

struct Query {
    QByteArray messageId;
    Address source;
    bool operator==(const Query &) const = default;
};

struct QueryResp {
    QByteArray messageId;
    QByteArray finalDate;
    quint8 messageState = 0;
    quint8 errorCode = 0;
    bool operator==(const QueryResp &) const = default;
};

struct Cancel {
    QByteArray serviceType;
    QByteArray messageId;
    Address source;
    Address destination;
    bool operator==(const Cancel &) const = default;
};

// std::monostate: a PDU of header only (unbind, enquire_link, generic_nack,
// cancel_sm_resp and the other empty responses).
using Body = std::variant<std::monostate, Bind, BindResp, ShortMessage, Data, MessageIdResp, Query,
                          QueryResp, Cancel>;

struct Pdu {
    Header header;
    Body body;
    bool operator==(const Pdu &) const = default;
};

struct Decoded {
    Pdu pdu;                    // the header as far as it was read, even on an error
    quint32 error = ESME_ROK;   // the command_status to answer with
    const char *reason = "";    // for the log: which field was wrong

    bool ok() const { return error == ESME_ROK; }
};

// One whole PDU (as the splitter cut it) into its fields.
Decoded decode(QByteArrayView pdu);
// The PDU's bytes with command_length filled in; nullopt when a field is over
// its SMPP length (or holds a NUL), so that nothing malformed leaves the server.
std::optional<QByteArray> encode(const Pdu &pdu);

// Cuts a stream into PDUs. A command_length below 16 or above 64 KiB is fatal
// for the connection: the splitter stays broken and reports it for every
// call, so the server answers generic_nack and closes without ever reserving
// what a hostile length asks for.
class Splitter {
public:
    struct Next {
        enum class Kind { NeedMore, Pdu, BadLength };
        Kind kind = Kind::NeedMore;
        QByteArray pdu;  // Pdu: the whole PDU, header included
        Header header;   // BadLength: what was read of the header (sequence 0 if not yet in)
    };

    void append(QByteArrayView bytes);
    Next next();
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    bool m_broken = false;
    Header m_badHeader;
};

}  // namespace gw::smpp
