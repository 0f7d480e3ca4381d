// Any datagram, read one byte per character as the tool reads it, through the
// receiver's tests and the reply parser.

#include <protocol/config/Reply.h>
#include <support/FuzzCheck.h>

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace tidewell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const DatagramKind kind = classifyDatagram(text);
    const bool hasOk = text.contains(u"OK\r\n");
    NC_FUZZ_CHECK((kind == DatagramKind::Ignored) == !hasOk);
    NC_FUZZ_CHECK((kind == DatagramKind::QueryReply) == (hasOk && text.contains(u"AT")));

    const ParseResult result = ParseDeviceReply(text);
    NC_FUZZ_CHECK(result.record.has_value() == (result.error == ParseError::None));
    if (!result.record)
        return 0;

    // Every value lies between two separators of the first line.
    const qsizetype cr = text.indexOf(u'\r');
    const QStringView firstLine = cr < 0 ? QStringView(text) : QStringView(text).left(cr);
    for (int f = 0; f < kFieldCount; ++f) {
        const Field field = static_cast<Field>(f);
        if (field == Field::Pt)
            continue;
        const QString& value = result.record->text(field);
        NC_FUZZ_CHECK(!value.contains(u';') && !value.contains(u'\r'));
        NC_FUZZ_CHECK(value.isEmpty() || firstLine.contains(value));
    }
    return 0;
}
