// Parts of long messages as a client would send them: each record's user
// data goes through the UDH (or SAR TLVs made from its bytes) and its text
// coding, and the parts it names into the reassembly, held against a plain
// model of what reassembly promises: out-of-range and mismatched parts
// change nothing, the first of duplicates stays, and a message is given out
// whole, in order, exactly once, when its last part is in.

#include <smpp/Parts.h>
#include <smpp/Text.h>
#include <support/FuzzCheck.h>

#include <cstddef>
#include <cstdint>
#include <map>

using namespace gw::smpp;

namespace {

struct Held {
    quint8 total = 0;
    std::map<quint8, QString> parts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PartBuffer buffer;
    std::map<PartKey, Held> model;
    using Outcome = Assembly::Outcome;

    // A record: key, esm_class, data_coding, length, then that many octets of user data.
    size_t at = 0;
    while (at + 4 <= size) {
        const quint8 keyByte = data[at], esm = data[at + 1], coding = data[at + 2];
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        const QByteArray userData(reinterpret_cast<const char *>(data + at + 4), qsizetype(length));
        at += 4 + length;

        Tlvs tlvs;
        if (!(esm & EsmUdhIndicator) && userData.size() >= 4) {
            tlvs = {Tlv::integer(TagSarMsgRefNum, quint8(userData[0]), 2),
                    Tlv::integer(TagSarTotalSegments, quint8(userData[1]) % 6, 1),
                    Tlv::integer(TagSarSegmentSeqnum, quint8(userData[2]) % 7, 1)};
        }
        const UserData u = userDataOf(esm, userData, tlvs);
        if (u.error != ESME_ROK) {
            NC_FUZZ_CHECK(statusName(u.error) != nullptr);
            continue;
        }
        NC_FUZZ_CHECK(userData.endsWith(u.text));
        const auto text = decodeText(coding, u.text);
        if (text) {
            // Whatever decodes comes back as the same text from the same coding.
            const auto bytes = encodeText(coding, *text);
            NC_FUZZ_CHECK(bytes.has_value());
            NC_FUZZ_CHECK(decodeText(coding, *bytes) == text);
        }
        if (!u.part || !text)
            continue;

        const PartKey key{keyByte & 1 ? QStringLiteral("a") : QStringLiteral("b"), QByteArray(1, char(keyByte & 2)),
                          "1", u.part->reference};
        const Part part{u.part->total, u.part->seq, *text};
        const Assembly a = buffer.add(key, part);

        Held &held = model[key];
        Outcome expected = Outcome::Waiting;
        if (part.total == 0 || part.seq == 0 || part.seq > part.total)
            expected = Outcome::OutOfRange;
        else if (!held.parts.empty() && held.total != part.total)
            expected = Outcome::Mismatch;
        else if (held.parts.count(part.seq))
            expected = Outcome::Duplicate;
        else {
            held.total = part.total;
            held.parts[part.seq] = part.text;
            if (held.parts.size() == part.total)
                expected = Outcome::Complete;
        }
        NC_FUZZ_CHECK(a.outcome == expected);
        if (expected == Outcome::Complete) {
            QString whole;
            for (const auto &[seq, piece] : held.parts)
                whole += piece;
            NC_FUZZ_CHECK(a.text == whole);
            model.erase(key);
        } else {
            NC_FUZZ_CHECK(a.text.isEmpty());
            if (held.parts.empty())
                model.erase(key);
        }
        NC_FUZZ_CHECK(buffer.pendingMessages() == model.size());
    }
    return 0;
}
