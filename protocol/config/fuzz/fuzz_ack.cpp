// Any datagram through the acknowledgement test and the token search.

#include <protocol/config/Reply.h>
#include <protocol/config/SetCommand.h>
#include <support/FuzzCheck.h>

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace tidewell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const bool ack = IsAcknowledgement(text);
    NC_FUZZ_CHECK(ack == (classifyDatagram(text) == DatagramKind::Acknowledgement));
    NC_FUZZ_CHECK(!ack || (text.contains(u"OK\r\n") && !text.contains(u"AT")));

    // A token found in either half is found in the whole; no token holds a line
    // feed, so a second copy of the text after one confirms nothing new.
    const AckSet whole = FindAckTokens(text);
    const qsizetype half = text.size() / 2;
    const AckSet parts = FindAckTokens(QStringView(text).left(half)) | FindAckTokens(QStringView(text).mid(half));
    NC_FUZZ_CHECK((parts & ~whole).none());
    NC_FUZZ_CHECK(FindAckTokens(text + QLatin1Char('\n') + text) == whole);
    return 0;
}
