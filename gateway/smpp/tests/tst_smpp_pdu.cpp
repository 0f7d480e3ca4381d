// The PDUs both ways against bytes written out by hand, the malformed bodies
// and the status a server answers them with, and the splitter of a stream.
#include <smpp/Pdu.h>

#include <QTest>

using namespace gw::smpp;

// Lets a whole Pdu be a column of a test table.
Q_DECLARE_METATYPE(gw::smpp::Pdu)

namespace {

// These helpers build the expected octets without the code under test, so a mistake shared by
// encode and decode still shows up.
QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
QByteArray u16(quint16 v)
{
    // High octet first, as SMPP sends integers: 0x1234 gives 12 34. The size of 2 is passed
    // explicitly, so a zero octet does not end the array.
    const char octets[2] = {char(v >> 8), char(v)};
    return QByteArray(octets, 2);
}
QByteArray u32(quint32 v) { return u16(quint16(v >> 16)) + u16(quint16(v)); }
// A C-octet string: an empty one is still one NUL octet. The input ends at its first NUL, so it
// cannot hold one inside.
QByteArray cs(const char *s) { return QByteArray(s) + '\0'; }
// The length counts the value alone, not the four octets of tag and length.
QByteArray tlv(quint16 tag, const QByteArray &value) { return u16(tag) + u16(quint16(value.size())) + value; }

// A whole PDU: its header with command_length, then the body.
QByteArray pdu(quint32 id, quint32 status, quint32 seq, const QByteArray &body = {})
{
    // The 16 is the header's four 4-octet fields, and command_length includes it: a PDU without a
    // body has length 16.
    return u32(quint32(16 + body.size())) + u32(id) + u32(status) + u32(seq) + body;
}

// The length stays 0 by default because encode has to work it out itself; bothWays fills it in
// before comparing with a decoded PDU.
Pdu value(quint32 id, quint32 status, quint32 seq, Body body = std::monostate{}, quint32 length = 0)
{
    return Pdu{Header{length, id, status, seq}, std::move(body)};
}

// submit_sm's fields before short_message, for the malformed cases.
QByteArray submitHead(const char *dest = "8613800138000", const char *schedule = "")
{
    // The result stops right before sm_length, which callers append. The first octet is the empty
    // service_type, so mid(1) removes exactly that field and another can be put in its place.
    return cs("") + u8(1) + u8(1) + cs("10086") + u8(1) + u8(1) + cs(dest) + u8(0) + u8(0) + u8(0)
           + cs(schedule) + cs("") + u8(1) + u8(0) + u8(8) + u8(0);
}

}  // namespace

// The tables test decode and encode on whole PDUs; the splitter tests feed a stream and check
// where it is cut, before any body is decoded.
class TestSmppPdu : public QObject {
    Q_OBJECT

private slots:
    void bothWays_data();
    void bothWays();
    void malformed_data();
    void malformed();
    void encodeRefuses_data();
    void encodeRefuses();
    void responses();
    void splitter_data();
    void splitter();
    void splitterBadLength_data();
    void splitterBadLength();
    void splitterLargestLength();
};

// Each row gives one PDU twice, as octets and as fields, and bothWays checks both directions from
// it.
void TestSmppPdu::bothWays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Pdu>("fields");

    // The three binds share one body layout, so this body serves two of them and only the
    // command_id tells them apart.
    const Bind bind{"esme01", "secret", "SMS", 0x34, Address{1, 1, "^861380"}};
    const QByteArray bindBody = cs("esme01") + cs("secret") + cs("SMS") + u8(0x34) + u8(1) + u8(1) + cs("^861380");
    QTest::newRow("bind_transmitter") << pdu(0x2, 0, 1, bindBody) << value(BindTransmitter, 0, 1, bind);
    QTest::newRow("bind_receiver") << pdu(0x1, 0, 2, bindBody) << value(BindReceiver, 0, 2, bind);
    // Empty strings still take their NUL: after "a" and its NUL come two more NULs, 34, two zero
    // octets and a last NUL.
    QTest::newRow("bind_transceiver, empty fields")
        << pdu(0x9, 0, 3, cs("a") + cs("") + cs("") + u8(0x34) + u8(0) + u8(0) + cs(""))
        << value(BindTransceiver, 0, 3, Bind{"a", "", "", 0x34, {}});
    QTest::newRow("bind_transceiver_resp with sc_interface_version")
        << pdu(0x80000009, 0, 3, cs("ncsmsd") + tlv(0x0210, u8(0x34)))
        << value(BindTransceiverResp, 0, 3, BindResp{"ncsmsd", {Tlv{0x0210, u8(0x34)}}});
    // With an error status the body may be missing altogether. It decodes to an empty BindResp,
    // not to the monostate of commands without a body, and encode writes no body for it either.
    QTest::newRow("bind_transmitter_resp refused: no body")
        << pdu(0x80000002, ESME_RBINDFAIL, 1) << value(BindTransmitterResp, ESME_RBINDFAIL, 1, BindResp{});
    QTest::newRow("unbind") << pdu(0x6, 0, 7) << value(Unbind, 0, 7);
    QTest::newRow("unbind_resp") << pdu(0x80000006, 0, 7) << value(UnbindResp, 0, 7);
    QTest::newRow("enquire_link") << pdu(0x15, 0, 0x7FFFFFFF) << value(EnquireLink, 0, 0x7FFFFFFF);
    QTest::newRow("enquire_link_resp") << pdu(0x80000015, 0, 9) << value(EnquireLinkResp, 0, 9);
    QTest::newRow("generic_nack") << pdu(0x80000000, ESME_RINVCMDID, 4) << value(GenericNack, ESME_RINVCMDID, 4);

    // A part of a long message in UCS-2 with its UDH, a SAR-less vendor TLV kept as it came.
    ShortMessage submit;
    submit.serviceType = "CMT";
    submit.source = {5, 0, "NCGW"};
    submit.destination = {1, 1, "8613800138000"};
    submit.esmClass = 0x40;
    submit.protocolId = 0;
    submit.priorityFlag = 1;
    submit.scheduleDeliveryTime = "270105120000000+";
    submit.validityPeriod = "000001000000000R";
    submit.registeredDelivery = 1;
    submit.dataCoding = 8;
    // Six octets of UDH and four of text make the sm_length of 10. At this level the UDH stays
    // inside shortMessage; decode does not cut it off.
    submit.shortMessage = QByteArray::fromHex("0500030a0201") + QByteArray::fromHex("4f60597d");
    // The larger tag comes first on purpose for the check: TLVs must keep their order both ways,
    // so sorting them by tag would fail this row.
    submit.tlvs = {Tlv{0x1401, "vendor"}, Tlv{0x0204, u16(77)}};
    QTest::newRow("submit_sm")
        << pdu(0x4, 0, 10,
               cs("CMT") + u8(5) + u8(0) + cs("NCGW") + u8(1) + u8(1) + cs("8613800138000") + u8(0x40) + u8(0)
                   + u8(1) + cs("270105120000000+") + cs("000001000000000R") + u8(1) + u8(0) + u8(8) + u8(0)
                   + u8(10) + QByteArray::fromHex("0500030a02014f60597d") + tlv(0x1401, "vendor")
                   + tlv(0x0204, u16(77)))
        << value(SubmitSm, 0, 10, submit);
    QTest::newRow("submit_sm_resp")
        << pdu(0x80000004, 0, 10, cs("4f2a9c01")) << value(SubmitSmResp, 0, 10, MessageIdResp{"4f2a9c01", {}});
    QTest::newRow("submit_sm_resp throttled: no body")
        << pdu(0x80000004, ESME_RTHROTTLED, 11) << value(SubmitSmResp, ESME_RTHROTTLED, 11, MessageIdResp{});

    ShortMessage receipt;
    receipt.source = {1, 1, "8613800138000"};
    receipt.destination = {5, 0, "NCGW"};
    receipt.esmClass = 0x04;
    receipt.shortMessage = "id:4f2a9c01 stat:DELIVRD";
    // The C-string TLV counts its NUL, so eight characters make a value of nine octets. The last
    // argument of integer is the width in octets.
    receipt.tlvs = {Tlv::cString(TagReceiptedMessageId, "4f2a9c01"), Tlv::integer(TagMessageState, 2, 1)};
    QTest::newRow("deliver_sm receipt")
        << pdu(0x5, 0, 12,
               cs("") + u8(1) + u8(1) + cs("8613800138000") + u8(5) + u8(0) + cs("NCGW") + u8(4) + u8(0) + u8(0)
                   + cs("") + cs("") + u8(0) + u8(0) + u8(0) + u8(0) + u8(24) + "id:4f2a9c01 stat:DELIVRD"
                   + tlv(0x001E, cs("4f2a9c01")) + tlv(0x0427, u8(2)))
        << value(DeliverSm, 0, 12, receipt);
    // Status 0 with an empty message_id is written as a single NUL, unlike the refused responses
    // above, which have no body.
    QTest::newRow("deliver_sm_resp") << pdu(0x80000005, 0, 12, cs("")) << value(DeliverSmResp, 0, 12, MessageIdResp{});

    Data data;
    data.source = {1, 1, "8613800138000"};
    data.destination = {0, 0, "10086"};
    data.registeredDelivery = 1;
    data.dataCoding = 3;
    // data_sm has no short_message field, so the text goes in the message_payload TLV. The
    // reference is two octets wide, the total and sequence one each.
    data.tlvs = {Tlv{TagMessagePayload, "caf\xe9"}, Tlv::integer(TagSarMsgRefNum, 0x1234, 2),
                 Tlv::integer(TagSarTotalSegments, 2, 1), Tlv::integer(TagSarSegmentSeqnum, 1, 1)};
    QTest::newRow("data_sm")
        << pdu(0x103, 0, 13,
               cs("") + u8(1) + u8(1) + cs("8613800138000") + u8(0) + u8(0) + cs("10086") + u8(0) + u8(1) + u8(3)
                   + tlv(0x0424, "caf\xe9") + tlv(0x020C, u16(0x1234)) + tlv(0x020E, u8(2)) + tlv(0x020F, u8(1)))
        << value(DataSm, 0, 13, data);
    QTest::newRow("data_sm_resp")
        << pdu(0x80000103, 0, 13, cs("77") + tlv(0x0423, QByteArray::fromHex("030001")))
        << value(DataSmResp, 0, 13, MessageIdResp{"77", {Tlv{TagNetworkErrorCode, QByteArray::fromHex("030001")}}});
    QTest::newRow("query_sm")
        << pdu(0x3, 0, 14, cs("4f2a9c01") + u8(5) + u8(0) + cs("NCGW"))
        << value(QuerySm, 0, 14, Query{"4f2a9c01", {5, 0, "NCGW"}});
    QTest::newRow("query_sm_resp")
        << pdu(0x80000003, 0, 14, cs("4f2a9c01") + cs("270105120130000+") + u8(2) + u8(0))
        << value(QuerySmResp, 0, 14, QueryResp{"4f2a9c01", "270105120130000+", 2, 0});
    QTest::newRow("cancel_sm")
        << pdu(0x8, 0, 15, cs("") + cs("4f2a9c01") + u8(5) + u8(0) + cs("NCGW") + u8(1) + u8(1) + cs("8613800138000"))
        << value(CancelSm, 0, 15, Cancel{"", "4f2a9c01", {5, 0, "NCGW"}, {1, 1, "8613800138000"}});
    QTest::newRow("cancel_sm_resp") << pdu(0x80000008, 0, 15) << value(CancelSmResp, 0, 15);
}

void TestSmppPdu::bothWays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Pdu, fields);

    const Decoded d = decode(bytes);
    // Comparing names instead of numbers makes a failure readable in the log.
    QCOMPARE(statusName(d.error), "ESME_ROK");
    Pdu expected = fields;
    // decode reports the command_length it read, while the row leaves it at 0, so only this copy
    // gets the real size; encode below still receives 0.
    expected.header.length = quint32(bytes.size());
    QVERIFY(d.pdu == expected);

    const auto encoded = encode(fields);
    QVERIFY(encoded);
    // Hex text lets a failure show which octet differs.
    QCOMPARE(encoded->toHex(' '), bytes.toHex(' '));
}

// Some rows expect ESME_ROK: they sit just inside a limit, or show what must be let through, next
// to the rows that are refused.
void TestSmppPdu::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("status");
    QTest::addColumn<quint32>("sequence");  // the header is read even when the body is refused

    // The rest of a bind after the password: system_type, interface version, the two address
    // octets and the address range.
    const QByteArray bindTail = cs("") + u8(0x34) + u8(0) + u8(0) + cs("");
    // Eight octets end before the sequence number, so 0 is reported for it.
    QTest::newRow("shorter than a header") << QByteArray::fromHex("0000000c00000015") << quint32(ESME_RINVCMDLEN) << 0u;
    // The length says 20 and 16 octets are there. The sequence is still read, so an answer can
    // carry it.
    QTest::newRow("command_length is not the PDU's size")
        << (u32(20) + u32(0x15) + u32(0) + u32(5)) << quint32(ESME_RINVCMDLEN) << 5u;
    QTest::newRow("unknown command_id") << pdu(0x99, 0, 6) << quint32(ESME_RINVCMDID) << 6u;
    QTest::newRow("outbind is not spoken") << pdu(0x0B, 0, 6, cs("x") + cs("")) << quint32(ESME_RINVCMDID) << 6u;
    QTest::newRow("enquire_link with a body") << pdu(0x15, 0, 7, "x") << quint32(ESME_RINVCMDLEN) << 7u;
    QTest::newRow("system_id without its NUL") << pdu(0x2, 0, 8, "esme01") << quint32(ESME_RINVCMDLEN) << 8u;
    QTest::newRow("bind ends after password") << pdu(0x2, 0, 8, cs("esme") + cs("pw")) << quint32(ESME_RINVCMDLEN) << 8u;
    // The limit of 16 octets includes the NUL, so 15 characters fit, as the next row shows. A
    // string that is too long gets the status of its field; one without its NUL gets
    // ESME_RINVCMDLEN.
    QTest::newRow("system_id of 16 characters")
        << pdu(0x2, 0, 8, cs("0123456789abcdef") + cs("pw") + bindTail) << quint32(ESME_RINVSYSID) << 8u;
    QTest::newRow("system_id of 15 characters is whole")
        << pdu(0x2, 0, 8, cs("0123456789abcde") + cs("pw") + bindTail) << quint32(ESME_ROK) << 8u;
    QTest::newRow("password of 9 characters")
        << pdu(0x9, 0, 8, cs("esme") + cs("123456789") + bindTail) << quint32(ESME_RINVPASWD) << 8u;
    // The tail is written out here because bindTail begins with its own empty system_type.
    QTest::newRow("system_type of 13 characters")
        << pdu(0x1, 0, 8, cs("esme") + cs("pw") + cs("0123456789abc") + u8(0x34) + u8(0) + u8(0) + cs(""))
        << quint32(ESME_RINVSYSTYP) << 8u;
    QTest::newRow("destination_addr of 21 digits")
        << pdu(0x4, 0, 9, submitHead("861380013800012345678") + u8(0)) << quint32(ESME_RINVDSTADR) << 9u;
    // A time is empty or 16 characters long. The short destination is valid, so the time is the
    // only thing wrong.
    QTest::newRow("schedule_delivery_time of 17 characters")
        << pdu(0x4, 0, 9, submitHead("1", "2701051200000000+") + u8(0)) << quint32(ESME_RINVSCHED) << 9u;
    QTest::newRow("service_type of 6 characters")
        << pdu(0x4, 0, 9, cs("ABCDEF") + submitHead().mid(1) + u8(0)) << quint32(ESME_RINVSERTYP) << 9u;
    QTest::newRow("sm_length past the end")
        << pdu(0x4, 0, 9, submitHead() + u8(4) + "abc") << quint32(ESME_RINVCMDLEN) << 9u;
    // The 255 octets are really present, so the refusal comes from the limit of 254 and not from
    // missing data, which would give ESME_RINVCMDLEN as in the row before.
    QTest::newRow("sm_length of 255")
        << pdu(0x4, 0, 9, submitHead() + u8(255) + QByteArray(255, 'a')) << quint32(ESME_RINVMSGLEN) << 9u;
    QTest::newRow("submit_sm ends before sm_length") << pdu(0x4, 0, 9, submitHead()) << quint32(ESME_RINVCMDLEN) << 9u;
    // The zero octet is sm_length; after it comes a tag with no length.
    QTest::newRow("a TLV header cut short")
        << pdu(0x4, 0, 9, submitHead() + u8(0) + u16(0x0204)) << quint32(ESME_RINVOPTPARSTREAM) << 9u;
    QTest::newRow("a TLV running past the end")
        << pdu(0x4, 0, 9, submitHead() + u8(0) + u16(0x0424) + u16(10) + "abc") << quint32(ESME_RINVOPTPARSTREAM) << 9u;
    // Known tags have a fixed size that is checked on decoding: two octets for this one, one for
    // message_state below.
    QTest::newRow("sar_msg_ref_num of one octet")
        << pdu(0x4, 0, 9, submitHead() + u8(0) + tlv(0x020C, u8(1))) << quint32(ESME_RINVPARLEN) << 9u;
    // deliver_sm has the same body layout as submit_sm, so submitHead serves here too.
    QTest::newRow("message_state of two octets")
        << pdu(0x5, 0, 9, submitHead() + u8(0) + tlv(0x0427, u16(2))) << quint32(ESME_RINVPARLEN) << 9u;
    // 300 is 01 2c, so both octets of the length must be read. The size of an unknown tag is not
    // judged.
    QTest::newRow("an unknown TLV of any length is kept")
        << pdu(0x4, 0, 9, submitHead() + u8(0) + tlv(0x1500, QByteArray(300, 'z'))) << quint32(ESME_ROK) << 9u;
    QTest::newRow("query_sm with bytes after its fields")
        << pdu(0x3, 0, 10, cs("1") + u8(0) + u8(0) + cs("") + "x") << quint32(ESME_RINVCMDLEN) << 10u;
    // The TLV is well formed, but this command has no optional part, so it counts as surplus
    // octets and gives a length error, not a TLV error.
    QTest::newRow("cancel_sm takes no TLVs")
        << pdu(0x8, 0, 10, cs("") + cs("1") + u8(0) + u8(0) + cs("") + u8(0) + u8(0) + cs("") + tlv(0x0204, u16(1)))
        << quint32(ESME_RINVCMDLEN) << 10u;
    QTest::newRow("message_id of 65 characters")
        << pdu(0x3, 0, 10, cs(QByteArray(65, '7').constData()) + u8(0) + u8(0) + cs("")) << quint32(ESME_RINVMSGID) << 10u;
    // Compare the throttled response in bothWays_data: a missing body is accepted with an error
    // status, but status 0 requires the message_id.
    QTest::newRow("submit_sm_resp accepted without its message_id")
        << pdu(0x80000004, 0, 11) << quint32(ESME_RINVCMDLEN) << 11u;
}

void TestSmppPdu::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, status);
    QFETCH(quint32, sequence);

    const Decoded d = decode(bytes);
    QCOMPARE(statusName(d.error), statusName(status));
    // Only the status and the sequence are checked; the body of a refused PDU is not something to
    // rely on.
    QCOMPARE(d.pdu.header.sequence, sequence);
}

// encode keeps the same limits as decode, so it does not produce a PDU that the other side would
// have to refuse for these reasons.
void TestSmppPdu::encodeRefuses_data()
{
    QTest::addColumn<Pdu>("fields");

    QTest::newRow("system_id of 16 characters")
        << value(BindTransmitter, 0, 1, Bind{"0123456789abcdef", "", "", 0x34, {}});
    // The explicit size keeps all three octets. Sent as it is, the password would end at "p" and
    // the "w" would be read as part of the next field.
    QTest::newRow("a NUL inside password") << value(BindTransmitter, 0, 1, Bind{"a", QByteArray("p\0w", 3), "", 0x34, {}});
    ShortMessage tooLong;
    tooLong.shortMessage = QByteArray(255, 'a');
    QTest::newRow("short_message of 255 octets") << value(DeliverSm, 0, 1, tooLong);
    ShortMessage longDest;
    longDest.destination.address = QByteArray(21, '1');
    QTest::newRow("destination_addr of 21 digits") << value(SubmitSm, 0, 1, longDest);
    // The body's type must fit the command_id; enquire_link takes none.
    QTest::newRow("a body of another command") << value(EnquireLink, 0, 1, Bind{});
    QTest::newRow("unknown command_id") << value(0x99, 0, 1);
    Data huge;
    // 0x10000 is one more than a 16-bit length can hold and would wrap to 0.
    huge.tlvs = {Tlv{TagMessagePayload, QByteArray(0x10000, 'a')}};
    QTest::newRow("a TLV over 65535 octets") << value(DataSm, 0, 1, huge);
}

void TestSmppPdu::encodeRefuses()
{
    QFETCH(Pdu, fields);
    QVERIFY(!encode(fields));
}

void TestSmppPdu::responses()
{
    QCOMPARE(responseTo(SubmitSm), quint32(SubmitSmResp));
    QCOMPARE(responseTo(BindTransceiver), quint32(BindTransceiverResp));
    QCOMPARE(responseTo(EnquireLink), quint32(EnquireLinkResp));
    QCOMPARE(responseTo(0x99), quint32(GenericNack));
    // A response is not itself answered with a response of its own kind, so it falls back to
    // generic_nack like an unknown command.
    QCOMPARE(responseTo(SubmitSmResp), quint32(GenericNack));
}

void TestSmppPdu::splitter_data()
{
    QTest::addColumn<QList<int>>("chunks");  // the stream of three PDUs in pieces of these sizes; 0: the rest

    QTest::newRow("all at once") << QList<int>{0};
    // The stream is 86 octets long (16, 54 and 16), so 200 pieces are more than enough and the
    // loop stops when it runs out.
    QTest::newRow("one byte at a time") << QList<int>(200, 1);
    // After two octets the length is unknown; after five it is known to be 16, but the PDU is not
    // complete.
    QTest::newRow("cut inside the length") << QList<int>{2, 3, 0};
    // The first PDU is a bare header, so the first piece completes it and the second holds two
    // whole PDUs.
    QTest::newRow("cut after the first header") << QList<int>{16, 0};
}

void TestSmppPdu::splitter()
{
    QFETCH(QList<int>, chunks);
    const QByteArray first = pdu(0x15, 0, 1);
    const QByteArray second = pdu(0x4, 0, 2, submitHead() + u8(3) + "abc");
    const QByteArray third = pdu(0x6, 0, 3);
    const QByteArray stream = first + second + third;

    Splitter s;
    QList<QByteArray> out;
    qsizetype at = 0;
    for (int size : chunks) {
        if (at >= stream.size())
            break;
        const qsizetype n = size == 0 ? stream.size() - at : std::min<qsizetype>(size, stream.size() - at);
        s.append(QByteArrayView(stream).sliced(at, n));
        at += n;
        // One append can complete several PDUs, so next is called until it asks for more. A
        // BadLength fails the comparison inside, which leaves the test, so the loop cannot spin on
        // it.
        for (auto next = s.next(); next.kind != Splitter::Next::Kind::NeedMore; next = s.next()) {
            QCOMPARE(int(next.kind), int(Splitter::Next::Kind::Pdu));
            QCOMPARE(next.header.sequence, quint32(out.size() + 1));
            out.append(next.pdu);
        }
    }
    // Makes sure the row's pieces covered the whole stream; otherwise a missing PDU would be the
    // row's doing.
    QCOMPARE(at, stream.size());
    QCOMPARE(out, (QList<QByteArray>{first, second, third}));
    QCOMPARE(s.buffered(), 0);
}

void TestSmppPdu::splitterBadLength_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint32>("sequence");

    QTest::newRow("length 0") << (u32(0) + u32(0x15) + u32(0) + u32(4)) << 4u;
    // 15 is one less than the header itself.
    QTest::newRow("length 15") << (u32(15) + u32(0x15) + u32(0) + u32(5) + "x") << 5u;
    // 65537 is one over the limit. The length is refused as soon as it is known, without waiting
    // for the header, so the sequence is 0.
    QTest::newRow("length 65537, header cut short") << (u32(65537) + u32(0x4)) << 0u;
    // As a signed 32-bit number this is -1, so the comparison with the limit has to be unsigned.
    QTest::newRow("length 0xffffffff") << (u32(0xFFFFFFFF) + u32(0x4) + u32(0) + u32(6)) << 6u;
    QTest::newRow("after a good PDU") << (pdu(0x15, 0, 1) + u32(8) + u32(0x15) + u32(0) + u32(7)) << 7u;
}

void TestSmppPdu::splitterBadLength()
{
    QFETCH(QByteArray, stream);
    QFETCH(quint32, sequence);

    Splitter s;
    s.append(stream);
    auto next = s.next();
    // Only the row with a good PDU in front takes this step: that PDU must still be delivered
    // before the error.
    if (next.kind == Splitter::Next::Kind::Pdu)
        next = s.next();
    QCOMPARE(int(next.kind), int(Splitter::Next::Kind::BadLength));
    QCOMPARE(next.header.sequence, sequence);
    // Broken for good, and nothing more is kept for the rest of the stream.
    s.append(pdu(0x15, 0, 9));
    // After a bad length there is no telling where the next PDU starts, so even a valid one
    // appended later is dropped.
    QCOMPARE(int(s.next().kind), int(Splitter::Next::Kind::BadLength));
    QCOMPARE(s.buffered(), 0);
}

void TestSmppPdu::splitterLargestLength()
{
    // 64 KiB is still a length a client may send: the splitter waits for it.
    Splitter s;
    // 16 header octets and 65519 of body make 65535, one short of the announced length; the "b"
    // below completes it.
    s.append(u32(65536) + u32(0x4) + u32(0) + u32(1) + QByteArray(65536 - 17, 'a'));
    QCOMPARE(int(s.next().kind), int(Splitter::Next::Kind::NeedMore));
    s.append("b");
    const auto next = s.next();
    // A body of letters is no valid submit_sm, yet it comes out as a PDU: the splitter goes by the
    // length and leaves the body to decode.
    QCOMPARE(int(next.kind), int(Splitter::Next::Kind::Pdu));
    QCOMPARE(next.pdu.size(), 65536);
}

QTEST_APPLESS_MAIN(TestSmppPdu)
#include "tst_smpp_pdu.moc"
