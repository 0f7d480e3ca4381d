// The simulated device's reading of the demo client's send frame, with any
// bytes: a frame it takes apart is exactly "0", two digits giving the number's
// length, the number and the text, and the UTF-16LE reading drops nothing but
// a last odd byte.

#include <core/SmsFrames.h>

#include <support/FuzzCheck.h>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = ncsim::fromUtf16Le(input);
    NC_FUZZ_CHECK(text.size() == static_cast<qsizetype>(size / 2));
    NC_FUZZ_CHECK(ncsim::toUtf16Le(text) == input.first(static_cast<qsizetype>(size & ~size_t(1))));

    const std::optional<ncsim::SendFrame> frame = ncsim::parseSendFrame(input);
    if (!frame)
        return 0;
    NC_FUZZ_CHECK(frame->number.size() <= 99);
    const QString length = QString::number(frame->number.size()).rightJustified(2, QLatin1Char('0'));
    NC_FUZZ_CHECK(text == QLatin1Char('0') + length + frame->number + frame->text);
    return 0;
}
