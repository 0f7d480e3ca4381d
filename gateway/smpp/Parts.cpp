/*
 * Tells whether user data is one part of a longer text, and joins such parts once the last missing
 * one arrives. userDataOf strips the header and yields an optional PartInfo. addPart keeps no
 * state: it takes the parts held so far and returns the outcome with the list to keep. PartBuffer
 * stores that list per key between calls.
 */
#include "Parts.h"

#include <algorithm>

namespace gw::smpp {

namespace {

constexpr quint8 IeConcat8 = 0x00;   // reference, total, seq: 3 octets
constexpr quint8 IeConcat16 = 0x08;  // 16-bit reference, total, seq: 4 octets

}  // namespace

UserData userDataOf(quint8 esmClass, const QByteArray &userData, const Tlvs &tlvs)
{
    UserData out;
    if (esmClass & EsmUdhIndicator) {
        if (userData.isEmpty() || quint8(userData[0]) + 1 > userData.size()) {
            out.error = ESME_RINVMSGLEN;
            return out;
        }
        // Counts the octets after itself, so the text starts at udhLength + 1. For 05 00 03 2A 02
        // 01 the element's value starts at 3 and ends at 6, giving reference 0x2A, total 2, seq 1.
        const int udhLength = quint8(userData[0]);
        // Walk the information elements; a concatenation element that is not
        // whole is ignored, as a handset would.
        for (int i = 1; i + 2 <= udhLength + 1;) {
            const quint8 iei = quint8(userData[i]);
            const int ieLength = quint8(userData[i + 1]);
            const int value = i + 2;
            if (value + ieLength > udhLength + 1) {
                out.error = ESME_RINVMSGLEN;
                return out;
            }
            auto at = [&](int k) { return quint8(userData[value + k]); };
            if (iei == IeConcat8 && ieLength == 3)
                out.part = PartInfo{at(0), at(1), at(2)};
            else if (iei == IeConcat16 && ieLength == 4)
                out.part = PartInfo{quint16(at(0) << 8 | at(1)), at(2), at(3)};
            i = value + ieLength;
        }
        out.text = userData.sliced(udhLength + 1);
        return out;
    }
    out.text = userData;
    // Reached only without the UDH flag, so a UDH takes precedence over SAR TLVs. A TLV that
    // tlvInteger cannot read counts as missing.
    const auto ref = tlvInteger(tlvs, TagSarMsgRefNum);
    const auto total = tlvInteger(tlvs, TagSarTotalSegments);
    const auto seq = tlvInteger(tlvs, TagSarSegmentSeqnum);
    const int present = int(ref.has_value()) + int(total.has_value()) + int(seq.has_value());
    if (present == 3)
        out.part = PartInfo{quint16(*ref), quint8(*total), quint8(*seq)};
    else if (present != 0)
        out.error = ESME_RMISSINGOPTPARAM;
    return out;
}

Assembly addPart(const std::vector<Part> &held, const Part &part)
{
    Assembly a;
    a.held = held;
    if (part.total == 0 || part.seq == 0 || part.seq > part.total) {
        a.outcome = Assembly::Outcome::OutOfRange;
        return a;
    }
    if (!held.empty() && held.front().total != part.total) {
        a.outcome = Assembly::Outcome::Mismatch;
        return a;
    }
    // The search relies on `held` being sorted by seq; inserting at `at` keeps it so.
    const auto at = std::lower_bound(a.held.begin(), a.held.end(), part.seq,
                                     [](const Part &p, quint8 seq) { return p.seq < seq; });
    if (at != a.held.end() && at->seq == part.seq) {
        a.outcome = Assembly::Outcome::Duplicate;
        return a;
    }
    a.held.insert(at, part);
    // Seqs are distinct and within 1..total, so reaching total means none is missing. With 1 and 3
    // of 3 held, 2 goes between them and completes the text.
    if (a.held.size() < part.total) {
        a.outcome = Assembly::Outcome::Waiting;
        return a;
    }
    a.outcome = Assembly::Outcome::Complete;
    for (const Part &p : a.held)
        a.text += p.text;
    a.held.clear();
    return a;
}

Assembly PartBuffer::add(const PartKey &key, const Part &part)
{
    const auto it = m_pending.find(key);
    Assembly a = addPart(it == m_pending.end() ? std::vector<Part>{} : it->second, part);
    // Empty after completion, or when the first part for a key was refused; neither may leave an
    // entry behind.
    if (a.held.empty()) {
        if (it != m_pending.end())
            m_pending.erase(it);
    } else {
        m_pending[key] = a.held;
    }
    return a;
}

}  // namespace gw::smpp
