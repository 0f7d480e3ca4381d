// The simulated device's reading of the demo client's send frame, with any
// bytes: a frame it takes apart is exactly "0", two digits giving the number's
// length, the number and the text, and the UTF-16LE reading drops nothing but
// a last odd byte.

#include "SmsFrames.h"

#include <cstdio>
#include <cstdlib>

#define NCSIM_FUZZ_CHECK(condition)                                                             \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = ncsim::fromUtf16Le(input);
    NCSIM_FUZZ_CHECK(text.size() == static_cast<qsizetype>(size / 2));
    NCSIM_FUZZ_CHECK(ncsim::toUtf16Le(text) == input.first(static_cast<qsizetype>(size & ~size_t(1))));

    const std::optional<ncsim::SendFrame> frame = ncsim::parseSendFrame(input);
    if (!frame)
        return 0;
    NCSIM_FUZZ_CHECK(frame->number.size() <= 99);
    const QString length = QString::number(frame->number.size()).rightJustified(2, QLatin1Char('0'));
    NCSIM_FUZZ_CHECK(text == QLatin1Char('0') + length + frame->number + frame->text);
    return 0;
}
