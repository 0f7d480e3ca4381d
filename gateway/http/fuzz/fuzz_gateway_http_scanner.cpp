// The request scanner with any bytes, cut at any point (the first byte says
// where): TCP may deliver a request in any pieces, and the scanner must find
// the same requests and the same refusal whatever the cut. Every request it
// completes ends inside what it was fed, after the one before, with a body
// within the limit.

#include <http/RequestScanner.h>

#include <support/FuzzCheck.h>

using gw::http::Refusal;
using gw::http::RequestScanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const qsizetype cut = input.isEmpty() ? 0 : data[0] % (input.size() + 1);

    RequestScanner whole;
    whole.feed(input);
    RequestScanner pieces;
    pieces.feed(input.first(cut));
    pieces.feed(input.sliced(cut));

    NC_FUZZ_CHECK(whole.refusal() == pieces.refusal());
    NC_FUZZ_CHECK(whole.complete().size() == pieces.complete().size());
    if (whole.refusal() == Refusal::None)
        NC_FUZZ_CHECK(whole.offset() == input.size());
    qint64 previous = 0;
    for (qsizetype i = 0; i < whole.complete().size(); ++i) {
        const auto& a = whole.complete()[i];
        const auto& b = pieces.complete()[i];
        NC_FUZZ_CHECK(a.end == b.end && a.contentLength == b.contentLength && a.keepAlive == b.keepAlive
                      && a.method == b.method);
        NC_FUZZ_CHECK(a.end > previous && a.end <= whole.offset());
        NC_FUZZ_CHECK(a.contentLength >= 0 && a.contentLength <= 64 * 1024);
        previous = a.end;
    }
    return 0;
}
