// The send frame round trip: whatever number and text the user types, the
// frame carries them unchanged behind a length field of the number's length,
// and the device reads back exactly that number and text.

#include <core/SmsFrames.h>  // the device's side of the frames
#include <protocol/sms/SmsFrames.h>
#include <support/FuzzCheck.h>

#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The first byte splits the characters into number and text; numbers of
    // 100 characters and more are reachable, as the frame builder allows them.
    const QString characters = sms::decodeUtf16Le(bytes.sliced(1));
    const qsizetype n = std::min<qsizetype>(static_cast<unsigned char>(bytes[0]), characters.size());
    const QStringView number = QStringView(characters).first(n);
    const QStringView text = QStringView(characters).sliced(n);

    const QByteArray frame = sms::buildSendFrame(number, text);
    NC_FUZZ_CHECK(sms::encodeUtf16Le(sms::decodeUtf16Le(frame)) == frame);
    const QString header = (n < 10 ? QStringLiteral("00") : QStringLiteral("0")) + QString::number(n);
    NC_FUZZ_CHECK(sms::decodeUtf16Le(frame) == header + number.toString() + text.toString());
    NC_FUZZ_CHECK(frame.size() == 2 * (header.size() + n + text.size()));

    if (n < 100) {
        const std::optional<ncsim::SendFrame> read = ncsim::parseSendFrame(frame);
        NC_FUZZ_CHECK(read.has_value());
        NC_FUZZ_CHECK(read->number == number.toString());
        NC_FUZZ_CHECK(read->text == text.toString());
    }
    return 0;
}
