// The simulated device's reading of a set command, with any bytes: it never
// fails on its own, what it reads comes back the same when written again in
// the tool's form, and the acknowledgements it builds from it are always taken
// for acknowledgements by the tool.

#include <core/ConfigTexts.h>

#include <support/FuzzCheck.h>


namespace {

// "AT" + each field as "+TAG=value;" + CR LF, as the tool sends it.
QByteArray compose(const ncsim::SetCommand& command)
{
    QByteArray text("AT");
    for (const ncsim::SetField& f : command.fields)
        text += f.tag + '=' + f.value + ';';
    return text + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<ncsim::SetCommand> command = ncsim::parseSetCommand(input);
    if (!command)
        return 0;

    NC_FUZZ_CHECK(input.startsWith(ncsim::kSetPrefix));
    NC_FUZZ_CHECK(!command->fields.isEmpty());
    NC_FUZZ_CHECK(command->fields.first().tag == "+TSMAC");
    for (const ncsim::SetField& f : command->fields) {
        NC_FUZZ_CHECK(f.tag.size() >= 2 && f.tag.startsWith('+'));
        NC_FUZZ_CHECK(!f.tag.contains('=') && !f.tag.contains(';'));
        NC_FUZZ_CHECK(!f.value.contains('\r'));
    }

    // Written again in the tool's form, it reads the same.
    const std::optional<ncsim::SetCommand> again = ncsim::parseSetCommand(compose(*command));
    NC_FUZZ_CHECK(again.has_value());
    NC_FUZZ_CHECK(again->fields == command->fields);

    // The device takes what it knows and builds its answers.
    ncsim::DeviceSettings settings;
    ncsim::applySetCommand(settings, *command);
    using Kind = ncsim::AckMode::Kind;
    for (const Kind kind : {Kind::One, Kind::Split, Kind::Missing, Kind::Late, Kind::Other}) {
        const ncsim::AckMode mode{kind, kind == Kind::Missing ? command->fields.last().tag : QByteArray()};
        for (const QByteArray& ack : ncsim::composeAcks(*command, input, mode))
            NC_FUZZ_CHECK(ncsim::isAcknowledgement(ack));
    }
    return 0;
}
