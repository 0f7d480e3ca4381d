// Frames from a device, as raw bytes and as frames that the device composes
// from arbitrary fields: the parser never reads outside the frame, every frame
// but a broken incoming message gives exactly one line ending in CR LF, and a
// composed incoming message comes back with its number, time and content;
// the split of a TCP read gives back every byte of it.

#include <core/SmsFrames.h>  // the device's side of the frames
#include <protocol/sms/Edition.h>
#include <protocol/sms/SmsFrames.h>
#include <support/FuzzCheck.h>

#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>

namespace {

constexpr QStringView kLineEnd = u"\r\n";

bool knownReportLine(QStringView line)
{
    if (line == u"短信发送成功！\r\n" || line == u"短信发送失败！\r\n" || line == u"Unknow Error!\r\n")
        return true;
    for (const sms::SubCodeText& code : sms::failureSubCodes()) {
        if (line == code.text.toString() + kLineEnd.toString())
            return true;
    }
    return false;
}

void checkRawFrame(QByteArrayView bytes)
{
    const std::optional<QString> line = sms::parseReceivedFrame(bytes);
    const QString frame = sms::decodeUtf16Le(bytes);
    NC_FUZZ_CHECK(frame.size() == bytes.size() / 2);
    if (!line) {
        // Only an incoming message can be broken.
        NC_FUZZ_CHECK(!frame.isEmpty() && frame[0] == u'0');
        return;
    }
    NC_FUZZ_CHECK(line->endsWith(kLineEnd));
    if (!frame.isEmpty() && frame[0] == u'0') {
        NC_FUZZ_CHECK(line->startsWith(u"[时间"));
        // Nothing is invented: the fields are pieces of the frame.
        NC_FUZZ_CHECK(line->size() <= frame.size() + 7);
    } else {
        NC_FUZZ_CHECK(knownReportLine(*line));
    }
    if (!frame.isEmpty() && frame[0] == u'1')
        NC_FUZZ_CHECK(*line == u"短信发送成功！\r\n");
    if (frame.isEmpty() || (frame[0] != u'0' && frame[0] != u'1' && frame[0] != u'2'))
        NC_FUZZ_CHECK(*line == u"Unknow Error!\r\n");
}

// The first two bytes choose the lengths of number and time (below 100, as the
// device's two-digit fields carry them); the rest are the characters.
void checkComposedFrame(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return;
    const QString characters = sms::decodeUtf16Le(bytes.sliced(2));
    const qsizetype n = std::min<qsizetype>(static_cast<unsigned char>(bytes[0]) % 100, characters.size());
    const qsizetype t = std::min<qsizetype>(static_cast<unsigned char>(bytes[1]) % 100, characters.size() - n);
    const QStringView all(characters);
    const QStringView number = all.first(n);
    const QStringView time = all.sliced(n, t);
    const QStringView content = all.sliced(n + t);
    const QByteArray frame = ncsim::composeIncomingFrame(number, time, content);
    const std::optional<QString> line = sms::parseReceivedFrame(frame);
    NC_FUZZ_CHECK(line.has_value());
    const QString expected = QStringLiteral("[时间") + time.toString() + QStringLiteral("][号码") + number.toString()
                             + QStringLiteral("]") + content.toString() + kLineEnd.toString();
    NC_FUZZ_CHECK(*line == expected);
}

// One TCP read split into frames: nothing lost, added or moved, and every
// cut between two characters.
void checkSplit(QByteArrayView bytes)
{
    const sms::FrameSplit split = sms::splitReceivedFrames(bytes);
    QByteArray joined;
    for (qsizetype i = 0; i < split.frames.size(); ++i) {
        NC_FUZZ_CHECK(!split.frames[i].isEmpty());
        NC_FUZZ_CHECK(i + 1 == split.frames.size() || split.frames[i].size() % 2 == 0);
        joined += split.frames[i];
    }
    NC_FUZZ_CHECK(joined == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkRawFrame(bytes);
    checkComposedFrame(bytes);
    checkSplit(bytes);
    return 0;
}
