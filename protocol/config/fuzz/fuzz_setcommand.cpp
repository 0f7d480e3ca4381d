// A set command composed from any values that pass the unsafe-value check
// reads back through the reply parser as exactly those values: the command and
// the reply share one tag vocabulary and one field layout. The save rules
// never let through what would break the command, whatever the values.
//
// Input: two bytes of communication mode (little-endian), then the values of
// the text fields separated by 0x01 bytes.

#include <net/DottedIPv4.h>
#include <protocol/config/Reply.h>
#include <protocol/config/SaveRules.h>
#include <protocol/config/SetCommand.h>
#include <support/FuzzCheck.h>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using namespace tidewell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qint16 mode = static_cast<qint16>(data[0] | (data[1] << 8));
    const QString rest = QString::fromLatin1(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const QStringList parts = rest.split(QChar(1));

    SetValues values;
    int next = 0;
    for (int i = 0; i < kSetFieldCount; ++i) {
        if (setFields()[static_cast<size_t>(i)].field == Field::Pt)
            values[static_cast<size_t>(i)] = QString::number(mode);
        else
            values[static_cast<size_t>(i)] = parts.value(next++);
    }

    const QString command = ComposeSetCommand(values);
    NC_FUZZ_CHECK(command.startsWith(u"AT+TSMAC=") && command.endsWith(u";\r\n"));
    NC_FUZZ_CHECK(!IsAcknowledgement(command + QStringLiteral("OK\r\n")));
    const SaveVerdict verdict = CheckSave(values, SaveContext{{values[1]}, false});
    NC_FUZZ_CHECK(!verdict.refused() || !verdict.refusal->isEmpty());
    if (!verdict.refused()) {
        NC_FUZZ_CHECK(!FindUnsafeValue(values) && values[0].size() == 12);
        NC_FUZZ_CHECK(platform::isDottedIPv4(values[1]));
        // The device's own address is listed as another's: always asked about.
        NC_FUZZ_CHECK(verdict.needsConfirmation());
    }
    if (FindUnsafeValue(values) || command.size() > 32000)
        return 0;

    const ParseResult parsed = ParseDeviceReply(command + QStringLiteral("OK\r\n"));
    NC_FUZZ_CHECK(parsed.record.has_value());
    for (int i = 0; i < kSetFieldCount; ++i) {
        const SetField& f = setFields()[static_cast<size_t>(i)];
        NC_FUZZ_CHECK(parsed.record->text(f.field) == values[static_cast<size_t>(i)]);
    }
    return 0;
}
