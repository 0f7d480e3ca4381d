// Every PDU our encoder writes, read back by an SMPP library we did not write
// (Debian's libsmpp34, through its public headers), to the same fields; and
// our tables of command ids, statuses and tags against its numbers.
#include <smpp/Pdu.h>

#include <QTest>

#include <algorithm>

// libsmpp34's names are macros: it comes after every header of ours.
extern "C" {
#include <smpp34.h>
#include <smpp34_structs.h>
#include <smpp34_params.h>
}

using namespace gw::smpp;

// Lets QVariant hold a Pdu, as the test's data column needs. The macro specialises a Qt template,
// so it has to stand outside the namespaces here.
Q_DECLARE_METATYPE(gw::smpp::Pdu)

namespace {

// Reads up to the first NUL, so the field must be terminated and whatever follows the NUL is not
// compared. Fields that may hold zero octets are built from their length instead.
QByteArray str(const uint8_t *field)
{
    return QByteArray(reinterpret_cast<const char *>(field));
}

// The TLVs that libsmpp34 reads as numbers; the rest it keeps as octets.
bool isInteger(quint16 tag)
{
    // This list decides which member of libsmpp34's value union compareTlvs reads. A tag on the
    // wrong side would be compared through a member that libsmpp34 did not fill for it.
    switch (tag) {
    case TagDestAddrSubunit: case TagQosTimeToLive: case TagPayloadType: case TagUserMessageReference:
    case TagSourcePort: case TagDestinationPort: case TagSarMsgRefNum: case TagLanguageIndicator:
    case TagSarTotalSegments: case TagSarSegmentSeqnum: case TagScInterfaceVersion:
    case TagMoreMessagesToSend: case TagMessageState:
        return true;
    default:
        return false;
    }
}

// A PDU that libsmpp34 unpacked, with the TLV list it allocated freed after.
template <class T> struct Unpacked {
    // Zeroed first, so the tlv pointer is null, not garbage, if unpacking stops before it sets
    // one.
    T pdu{};
    int rc = -1;
    Unpacked(quint32 id, const QByteArray &bytes)
    {
        // libsmpp34 chooses the layout to write by id and cannot see T, so the two must agree; the
        // switch in sameFields pairs them.
        rc = smpp34_unpack(id, &pdu, reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
    }
    ~Unpacked()
    {
        // Command types without a tlv member compile to an empty destructor. The list lives as
        // long as this object, so compareTlvs has to run while it is in scope.
        if constexpr (requires { pdu.tlv; })
            destroy_tlv(pdu.tlv);
    }
};

// The header's length stays 0 here. compareHeader holds the length that libsmpp34 read against the
// size of the encoded bytes, not against this field. Commands without a body keep the monostate
// default.
Pdu value(quint32 id, quint32 seq, Body body = std::monostate{}, quint32 status = ESME_ROK)
{
    return Pdu{Header{0, id, status, seq}, std::move(body)};
}

}  // namespace

// Qt Test calls sameFields_data once, then sameFields once for each row it added, pairing the two
// by the _data suffix. Each row goes from a Pdu through our encode to libsmpp34's unpack and back
// to a comparison of fields. sameNumbers stands apart and encodes nothing.
class TestSmppLibsmpp34 : public QObject {
    Q_OBJECT

private slots:
    void sameFields_data();
    void sameFields();
    void sameNumbers();

private:
    template <class T> void compareHeader(const T &t, const Pdu &p, const QByteArray &bytes);
    void compareTlvs(const tlv_t *list, const Tlvs &tlvs);
};

void TestSmppLibsmpp34::sameFields_data()
{
    // The name and the type must match the QFETCH in sameFields.
    QTest::addColumn<Pdu>("fields");

    // The type of number and the numbering plan differ, 2 and 8, so an encoder that swapped them
    // would fail on this row.
    const Bind bind{"esme01", "secret12", "VMA", 0x34, Address{2, 8, "^86138.*"}};
    QTest::newRow("bind_transmitter") << value(BindTransmitter, 1, bind);
    QTest::newRow("bind_receiver") << value(BindReceiver, 2, bind);
    // Fifteen characters and the NUL fill the 16 octets that SMPP allows a system_id; the empty
    // strings beside it are the other end of the range.
    QTest::newRow("bind_transceiver") << value(BindTransceiver, 3, Bind{"0123456789abcde", "", "", 0x34, {}});
    QTest::newRow("bind_transceiver_resp")
        << value(BindTransceiverResp, 3, BindResp{"ncsmsd", {Tlv::integer(TagScInterfaceVersion, 0x34, 1)}});
    // No TLVs: compareTlvs must then find libsmpp34's list empty as well.
    QTest::newRow("bind_receiver_resp") << value(BindReceiverResp, 2, BindResp{"ncsmsd", {}});
    QTest::newRow("bind_transmitter_resp") << value(BindTransmitterResp, 1, BindResp{"ncsmsd", {}});
    QTest::newRow("unbind") << value(Unbind, 4);
    QTest::newRow("unbind_resp") << value(UnbindResp, 4);
    // The highest sequence number SMPP allows.
    QTest::newRow("enquire_link") << value(EnquireLink, 0x7FFFFFFF);
    QTest::newRow("enquire_link_resp") << value(EnquireLinkResp, 5);
    // The one row with a status other than ESME_ROK, so it alone shows that command_status is
    // carried over and not just left zero.
    QTest::newRow("generic_nack") << value(GenericNack, 6, {}, ESME_RINVCMDID);

    ShortMessage submit;
    submit.serviceType = "CMT";
    submit.source = {5, 0, "NCGW"};
    submit.destination = {1, 1, "8613800138000"};
    // The bit that says short_message begins with a user data header.
    submit.esmClass = 0x40;
    submit.priorityFlag = 1;
    submit.scheduleDeliveryTime = "270105120000000+";
    // A relative time of one day; the line above has the absolute form. Both are compared as
    // strings and not parsed.
    submit.validityPeriod = "000001000000000R";
    submit.registeredDelivery = 1;
    submit.dataCoding = 8;
    // The header is 05 00 03 0A 02 01: five octets follow, element 00 of three octets, reference
    // 0x0A, two parts, this one the first. The UCS-2 characters 4F60 and 597D come after it.
    submit.shortMessage = QByteArray::fromHex("0500030a02014f60597d");
    submit.tlvs = {Tlv::integer(TagUserMessageReference, 77, 2)};
    QTest::newRow("submit_sm") << value(SubmitSm, 7, submit);
    ShortMessage sar = submit;
    // A copy of submit with the header bit cleared, because here the parts are described by the
    // SAR TLVs and the text carries no header. The addresses, times and coding stay as above.
    sar.esmClass = 0;
    sar.shortMessage = QByteArray(MaxShortMessage, 'x');
    // The two octets of 0xBEEF differ, so a value written in the wrong byte order would come back
    // as 0xEFBE.
    sar.tlvs = {Tlv::integer(TagSarMsgRefNum, 0xBEEF, 2), Tlv::integer(TagSarTotalSegments, 3, 1),
                Tlv::integer(TagSarSegmentSeqnum, 2, 1)};
    QTest::newRow("submit_sm, SAR, 254 octets") << value(SubmitSm, 8, sar);
    // The same sequence number as the submit_sm row, as a response has, but the rows are
    // independent and nothing links them.
    QTest::newRow("submit_sm_resp") << value(SubmitSmResp, 7, MessageIdResp{"4f2a9c01", {}});

    ShortMessage receipt;
    // A receipt travels the other way: the source is the number the message went to, and the
    // destination is the sender.
    receipt.source = {1, 1, "8613800138000"};
    receipt.destination = {5, 0, "NCGW"};
    receipt.esmClass = 0x04;
    receipt.shortMessage = "id:4f2a9c01 sub:001 dlvrd:001 submit date:2701051200 done date:2701051201 stat:DELIVRD "
                           "err:000 text:hello";
    // One TLV of each sort, so both branches of compareTlvs run. State 2 is the numeric form of
    // the DELIVRD in the text.
    receipt.tlvs = {Tlv::cString(TagReceiptedMessageId, "4f2a9c01"), Tlv::integer(TagMessageState, 2, 1)};
    QTest::newRow("deliver_sm receipt") << value(DeliverSm, 9, receipt);
    // An empty message_id, which must still be written as its terminating NUL.
    QTest::newRow("deliver_sm_resp") << value(DeliverSmResp, 9, MessageIdResp{});

    Data data;
    data.source = {1, 1, "8613800138000"};
    data.destination = {0, 0, "10086"};
    data.registeredDelivery = 1;
    data.dataCoding = 8;
    // A data_sm has no short_message, so its text goes in message_payload. D83D DE00 is a
    // surrogate pair and ends in a zero octet, which would be lost if the value were read as a C
    // string.
    data.tlvs = {Tlv{TagMessagePayload, QByteArray::fromHex("4f60597dd83dde00")}};
    QTest::newRow("data_sm") << value(DataSm, 10, data);
    QTest::newRow("data_sm_resp") << value(DataSmResp, 10, MessageIdResp{"77", {}});
    QTest::newRow("query_sm") << value(QuerySm, 11, Query{"4f2a9c01", {5, 0, "NCGW"}});
    QTest::newRow("query_sm_resp") << value(QuerySmResp, 11, QueryResp{"4f2a9c01", "270105120130000+", 2, 0});
    QTest::newRow("cancel_sm") << value(CancelSm, 12, Cancel{"", "4f2a9c01", {5, 0, "NCGW"}, {1, 1, "8613800138000"}});
    QTest::newRow("cancel_sm_resp") << value(CancelSmResp, 12);
}

// A failed QCOMPARE returns from this function only, so the caller has to ask currentTestFailed
// before it goes on.
template <class T> void TestSmppLibsmpp34::compareHeader(const T &t, const Pdu &p, const QByteArray &bytes)
{
    QCOMPARE(t.command_length, quint32(bytes.size()));
    QCOMPARE(t.command_id, p.header.id);
    QCOMPARE(t.command_status, p.header.status);
    QCOMPARE(t.sequence_number, p.header.sequence);
}

// Only reads the list, which still belongs to Unpacked. A mismatch ends this function and marks
// the row failed, but the caller carries on with its next line.
void TestSmppLibsmpp34::compareTlvs(const tlv_t *list, const Tlvs &tlvs)
{
    // libsmpp34 reads numbers into host order and keeps its list in an order
    // of its own: compare the values as octets again, by tag.
    Tlvs theirs;
    for (const tlv_t *t = list; t; t = t->next) {
        if (isInteger(t->tag)) {
            // The length tells which member was filled: one octet val08, two val16, otherwise
            // val32. Tlv::integer, which also built the expected values, then turns the number
            // back into octets of that same length.
            const quint32 v = t->length == 1 ? t->value.val08 : t->length == 2 ? t->value.val16 : t->value.val32;
            theirs.push_back(Tlv::integer(t->tag, v, t->length));
        } else {
            // Copies exactly `length` octets, zeros included.
            theirs.push_back(Tlv{t->tag, QByteArray(reinterpret_cast<const char *>(t->value.octet), t->length)});
        }
    }
    Tlvs ours = tlvs;
    const auto byTag = [](const Tlv &a, const Tlv &b) { return a.tag < b.tag; };
    // Both lists are sorted so that the loop can pair them by index. The tag is the whole key,
    // which is enough while no row repeats a tag within one PDU.
    std::stable_sort(theirs.begin(), theirs.end(), byTag);
    std::stable_sort(ours.begin(), ours.end(), byTag);
    // Has to come before the loop: it returns when the sizes differ, so theirs[i] cannot run past
    // the end.
    QCOMPARE(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        QCOMPARE(theirs[i].tag, ours[i].tag);
        // In hex, so that a failure prints readable octets.
        QCOMPARE(theirs[i].value.toHex(), ours[i].value.toHex());
    }
}

// Encodes one row, lets the command id choose libsmpp34's struct, and compares member by member.
// The body is taken with std::get, so a row whose body type does not suit its id throws instead of
// being compared.
void TestSmppLibsmpp34::sameFields()
{
    QFETCH(Pdu, fields);
    const auto encoded = encode(fields);
    // Stops the row here when encode gives nothing, before the result is dereferenced.
    QVERIFY(encoded);
    const QByteArray &bytes = *encoded;
    const quint32 id = fields.header.id;

// Declares u and t in the scope where it is used, so each use needs braces of its own. It is a
// macro so that its `return` leaves sameFields: after a wrong header the body is not compared. t
// refers into u, which frees the TLVs at the closing brace.
#define UNPACK(type)                                                                 \
    Unpacked<type> u(id, bytes);                                                     \
    QVERIFY2(u.rc == 0, smpp34_strerror);                                            \
    compareHeader(u.pdu, fields, bytes);                                             \
    if (QTest::currentTestFailed())                                                  \
        return;                                                                      \
    const auto &t = u.pdu;

    // One verdict for all three parts of an address, the string being compared up to its NUL.
    const auto address = [](uint8_t ton, uint8_t npi, const uint8_t *addr, const Address &a) {
        return ton == a.ton && npi == a.npi && str(addr) == a.address;
    };

    switch (id) {
    case BindTransmitter: case BindReceiver: case BindTransceiver: {
        // The three binds have one layout; libsmpp34 gives each a type of its own.
        UNPACK(bind_transmitter_t)
        const auto &b = std::get<Bind>(fields.body);
        QCOMPARE(str(t.system_id), b.systemId);
        QCOMPARE(str(t.password), b.password);
        QCOMPARE(str(t.system_type), b.systemType);
        QCOMPARE(t.interface_version, b.interfaceVersion);
        QVERIFY(address(t.addr_ton, t.addr_npi, t.address_range, b.addressRange));
        break;
    }
    // As with the binds, one struct serves all three responses, whichever id libsmpp34 is given.
    case BindTransmitterResp: case BindReceiverResp: case BindTransceiverResp: {
        UNPACK(bind_transmitter_resp_t)
        const auto &b = std::get<BindResp>(fields.body);
        QCOMPARE(str(t.system_id), b.systemId);
        compareTlvs(t.tlv, b.tlvs);
        break;
    }
    case SubmitSm: case DeliverSm: {
        const auto &s = std::get<ShortMessage>(fields.body);
        // submit_sm_t and deliver_sm_t are unrelated types with the same member names, so a
        // generic lambda is instantiated for each. The comparison macros in it return from the
        // lambda only, which does no harm as nothing but `break` follows.
        const auto check = [&](const auto &t) {
            QCOMPARE(str(t.service_type), s.serviceType);
            QVERIFY(address(t.source_addr_ton, t.source_addr_npi, t.source_addr, s.source));
            QVERIFY(address(t.dest_addr_ton, t.dest_addr_npi, t.destination_addr, s.destination));
            QCOMPARE(t.esm_class, s.esmClass);
            QCOMPARE(t.protocol_id, s.protocolId);
            QCOMPARE(t.priority_flag, s.priorityFlag);
            QCOMPARE(str(t.schedule_delivery_time), s.scheduleDeliveryTime);
            QCOMPARE(str(t.validity_period), s.validityPeriod);
            QCOMPARE(t.registered_delivery, s.registeredDelivery);
            QCOMPARE(t.replace_if_present_flag, s.replaceIfPresent);
            QCOMPARE(t.data_coding, s.dataCoding);
            QCOMPARE(t.sm_default_msg_id, s.smDefaultMsgId);
            // Taken by sm_length and not with str: the header 05 00 03 would end after its first
            // octet.
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(t.short_message), t.sm_length), s.shortMessage);
            compareTlvs(t.tlv, s.tlvs);
        };
        // The two branches give each UNPACK its own scope, since both declare a u and a t.
        if (id == SubmitSm) {
            UNPACK(submit_sm_t)
            check(t);
        } else {
            UNPACK(deliver_sm_t)
            check(t);
        }
        break;
    }
    case SubmitSmResp: {
        UNPACK(submit_sm_resp_t)
        QCOMPARE(str(t.message_id), std::get<MessageIdResp>(fields.body).messageId);
        break;
    }
    case DeliverSmResp: {
        UNPACK(deliver_sm_resp_t)
        QCOMPARE(str(t.message_id), std::get<MessageIdResp>(fields.body).messageId);
        break;
    }
    case DataSm: {
        UNPACK(data_sm_t)
        const auto &d = std::get<Data>(fields.body);
        QCOMPARE(str(t.service_type), d.serviceType);
        QVERIFY(address(t.source_addr_ton, t.source_addr_npi, t.source_addr, d.source));
        QVERIFY(address(t.dest_addr_ton, t.dest_addr_npi, t.destination_addr, d.destination));
        QCOMPARE(t.esm_class, d.esmClass);
        QCOMPARE(t.registered_delivery, d.registeredDelivery);
        QCOMPARE(t.data_coding, d.dataCoding);
        // This is also where the text is compared, as the message_payload TLV.
        compareTlvs(t.tlv, d.tlvs);
        break;
    }
    case DataSmResp: {
        // libsmpp34 keeps no TLVs of a data_sm_resp: the message_id is what it can compare.
        UNPACK(data_sm_resp_t)
        QCOMPARE(str(t.message_id), std::get<MessageIdResp>(fields.body).messageId);
        break;
    }
    case QuerySm: {
        UNPACK(query_sm_t)
        const auto &q = std::get<Query>(fields.body);
        QCOMPARE(str(t.message_id), q.messageId);
        QVERIFY(address(t.source_addr_ton, t.source_addr_npi, t.source_addr, q.source));
        break;
    }
    case QuerySmResp: {
        UNPACK(query_sm_resp_t)
        const auto &q = std::get<QueryResp>(fields.body);
        QCOMPARE(str(t.message_id), q.messageId);
        // Compared as the string that was sent; no time is parsed.
        QCOMPARE(str(t.final_date), q.finalDate);
        QCOMPARE(t.message_state, q.messageState);
        QCOMPARE(t.error_code, q.errorCode);
        break;
    }
    case CancelSm: {
        UNPACK(cancel_sm_t)
        const auto &c = std::get<Cancel>(fields.body);
        QCOMPARE(str(t.service_type), c.serviceType);
        QCOMPARE(str(t.message_id), c.messageId);
        QVERIFY(address(t.source_addr_ton, t.source_addr_npi, t.source_addr, c.source));
        QVERIFY(address(t.dest_addr_ton, t.dest_addr_npi, t.destination_addr, c.destination));
        break;
    }
    // From here the commands are a bare header, so UNPACK is the whole check: the return code,
    // length, id, status and sequence number.
    case Unbind: { UNPACK(unbind_t) break; }
    case UnbindResp: { UNPACK(unbind_resp_t) break; }
    case EnquireLink: { UNPACK(enquire_link_t) break; }
    case EnquireLinkResp: { UNPACK(enquire_link_resp_t) break; }
    case GenericNack: { UNPACK(generic_nack_t) break; }
    case CancelSmResp: { UNPACK(cancel_sm_resp_t) break; }
    // A row added for a command without a case fails here and does not pass unchecked.
    default:
        QFAIL("no libsmpp34 type for this command");
    }
#undef UNPACK
}

// Looks up libsmpp34's numbers in our name tables, then compares the tags number by number. A
// wrong number on our side shows as another name or none.
void TestSmppLibsmpp34::sameNumbers()
{
    struct Row {
        quint32 code;
        const char *name;
    };
// #name keeps the spelling, while the first use is macro-expanded. For a name that libsmpp34
// defines as a macro, a row therefore pairs libsmpp34's number with the text that statusName must
// return for it.
#define ROW(name) Row{name, #name}
    const Row statuses[] = {
        ROW(ESME_ROK), ROW(ESME_RINVMSGLEN), ROW(ESME_RINVCMDLEN), ROW(ESME_RINVCMDID), ROW(ESME_RINVBNDSTS),
        ROW(ESME_RALYBND), ROW(ESME_RINVPRTFLG), ROW(ESME_RINVREGDLVFLG), ROW(ESME_RSYSERR), ROW(ESME_RINVSRCADR),
        ROW(ESME_RINVDSTADR), ROW(ESME_RINVMSGID), ROW(ESME_RBINDFAIL), ROW(ESME_RINVPASWD), ROW(ESME_RINVSYSID),
        ROW(ESME_RCANCELFAIL), ROW(ESME_RMSGQFUL), ROW(ESME_RINVSERTYP), ROW(ESME_RINVESMCLASS),
        ROW(ESME_RSUBMITFAIL), ROW(ESME_RINVSRCTON), ROW(ESME_RINVSRCNPI), ROW(ESME_RINVDSTTON),
        ROW(ESME_RINVDSTNPI), ROW(ESME_RINVSYSTYP), ROW(ESME_RTHROTTLED), ROW(ESME_RINVSCHED),
        ROW(ESME_RINVEXPIRY), ROW(ESME_RX_T_APPN), ROW(ESME_RX_P_APPN), ROW(ESME_RX_R_APPN), ROW(ESME_RQUERYFAIL),
        ROW(ESME_RINVOPTPARSTREAM), ROW(ESME_ROPTPARNOTALLWD), ROW(ESME_RINVPARLEN), ROW(ESME_RMISSINGOPTPARAM),
        ROW(ESME_RINVOPTPARAMVAL), ROW(ESME_RDELIVERYFAILURE), ROW(ESME_RUNKNOWNERR),
    };
    // QCOMPARE compares two const char * by their text, not by address.
    for (const Row &r : statuses)
        QCOMPARE(statusName(r.code), r.name);

    // The names are written out because commandName gives them in lower case, unlike the macros
    // that supply the codes.
    const Row commands[] = {
        {GENERIC_NACK, "generic_nack"}, {BIND_RECEIVER, "bind_receiver"},
        {BIND_RECEIVER_RESP, "bind_receiver_resp"}, {BIND_TRANSMITTER, "bind_transmitter"},
        {BIND_TRANSMITTER_RESP, "bind_transmitter_resp"}, {QUERY_SM, "query_sm"}, {QUERY_SM_RESP, "query_sm_resp"},
        {SUBMIT_SM, "submit_sm"}, {SUBMIT_SM_RESP, "submit_sm_resp"}, {DELIVER_SM, "deliver_sm"},
        {DELIVER_SM_RESP, "deliver_sm_resp"}, {UNBIND, "unbind"}, {UNBIND_RESP, "unbind_resp"},
        {CANCEL_SM, "cancel_sm"}, {CANCEL_SM_RESP, "cancel_sm_resp"}, {BIND_TRANSCEIVER, "bind_transceiver"},
        {BIND_TRANSCEIVER_RESP, "bind_transceiver_resp"}, {ENQUIRE_LINK, "enquire_link"},
        {ENQUIRE_LINK_RESP, "enquire_link_resp"}, {DATA_SM, "data_sm"}, {DATA_SM_RESP, "data_sm_resp"},
    };
    for (const Row &r : commands)
        QCOMPARE(commandName(r.code), r.name);

    // Holds the thirteen tags of isInteger and three that are compared as octets:
    // receipted_message_id, network_error_code and message_payload. A tag added to isInteger
    // belongs here too.
    const std::pair<quint16, quint16> tags[] = {
        {TagDestAddrSubunit, TLVID_dest_addr_subunit}, {TagQosTimeToLive, TLVID_qos_time_to_live},
        {TagPayloadType, TLVID_payload_type}, {TagReceiptedMessageId, TLVID_receipted_message_id},
        {TagUserMessageReference, TLVID_user_message_reference}, {TagSourcePort, TLVID_source_port},
        {TagDestinationPort, TLVID_destination_port}, {TagSarMsgRefNum, TLVID_sar_msg_ref_num},
        {TagLanguageIndicator, TLVID_language_indicator}, {TagSarTotalSegments, TLVID_sar_total_segments},
        {TagSarSegmentSeqnum, TLVID_sar_segment_seqnum}, {TagScInterfaceVersion, TLVID_sc_interface_version},
        {TagNetworkErrorCode, TLVID_network_error_code}, {TagMessagePayload, TLVID_message_payload},
        {TagMoreMessagesToSend, TLVID_more_messages_to_send}, {TagMessageState, TLVID_message_state},
    };
    for (const auto &[ours, theirs] : tags)
        QCOMPARE(ours, theirs);
#undef ROW
}

// Makes a main without an application object, as nothing here needs an event loop. The moc include
// after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestSmppLibsmpp34)
#include "tst_smpp_libsmpp34.moc"
