// A client's stream, cut into reads of a size the first byte chooses: the
// splitter gives back every byte of it as whole PDUs until a bad
// command_length, after which it keeps nothing; every PDU decodes to fields
// or to a status from the table, with the header's sequence number; what
// decodes is written back to the same bytes, and its times read to UTC or
// are refused.

#include <smpp/Pdu.h>
#include <smpp/Time.h>
#include <support/FuzzCheck.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace gw::smpp;

namespace {

quint32 be32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8
           | quint32(quint8(b[at + 3]));
}

void checkTime(const QByteArray &field)
{
    static const QDateTime now(QDate(2027, 1, 5), QTime(6, 0), QTimeZone::utc());
    const SmppTime t = parseTime(field, now);
    if (t.kind == SmppTime::Kind::Absolute || t.kind == SmppTime::Kind::Relative)
        NC_FUZZ_CHECK(t.utc.isValid() && t.utc.timeSpec() == Qt::UTC);
    else
        NC_FUZZ_CHECK(!t.utc.isValid());
    NC_FUZZ_CHECK((t.kind == SmppTime::Kind::None) == field.isEmpty());
}

void checkPdu(const QByteArray &bytes)
{
    const Decoded d = decode(bytes);
    NC_FUZZ_CHECK(d.pdu.header.length == quint32(bytes.size()));
    NC_FUZZ_CHECK(d.pdu.header.sequence == be32(bytes, 12));
    if (!d.ok()) {
        NC_FUZZ_CHECK(statusName(d.error) != nullptr);
        return;
    }
    const auto again = encode(d.pdu);
    NC_FUZZ_CHECK(again.has_value());
    // A response with an error status may drop its body; anything else is
    // written back exactly as it came.
    const bool errorResponse = (d.pdu.header.id & GenericNack) && d.pdu.header.status != ESME_ROK;
    if (!errorResponse)
        NC_FUZZ_CHECK(*again == bytes);
    NC_FUZZ_CHECK(decode(*again).ok());
    if (const auto *sm = std::get_if<ShortMessage>(&d.pdu.body)) {
        checkTime(sm->scheduleDeliveryTime);
        checkTime(sm->validityPeriod);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = data[0] == 0 ? int(size) : data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // Whole input as one PDU, as decode may be handed anything.
    const Decoded whole = decode(stream);
    NC_FUZZ_CHECK(whole.ok() || statusName(whole.error) != nullptr);

    Splitter splitter;
    QByteArray out;
    bool broken = false;
    for (qsizetype at = 0; at < stream.size() && !broken; at += chunk) {
        splitter.append(QByteArrayView(stream).sliced(at, std::min<qsizetype>(chunk, stream.size() - at)));
        for (;;) {
            const Splitter::Next next = splitter.next();
            if (next.kind == Splitter::Next::Kind::NeedMore)
                break;
            if (next.kind == Splitter::Next::Kind::BadLength) {
                NC_FUZZ_CHECK(next.header.length < HeaderLength || next.header.length > MaxCommandLength);
                NC_FUZZ_CHECK(splitter.buffered() == 0);
                broken = true;
                break;
            }
            NC_FUZZ_CHECK(next.pdu.size() >= HeaderLength && next.pdu.size() <= MaxCommandLength);
            NC_FUZZ_CHECK(next.header.length == quint32(next.pdu.size()));
            out += next.pdu;
            checkPdu(next.pdu);
        }
    }
    // Nothing lost or invented: the PDUs and what is still buffered are the stream read so far.
    NC_FUZZ_CHECK(stream.startsWith(out));
    if (!broken)
        NC_FUZZ_CHECK(out.size() + splitter.buffered() == stream.size());
    return 0;
}
