/*
 * Builds the texts that write settings to a device and finds which fields its answer confirms. Two
 * tables are made at compile time from the kReplyTags rows marked inSetCommand, and a field's slot
 * in them is also its index in SetValues and its bit in AckSet. Reordering kReplyTags therefore
 * moves all of these together. Composing copies values unchecked; FindUnsafeValue and
 * FindUnsendableValue test the same array separately.
 */
#include <protocol/config/SetCommand.h>

#include <protocol/config/Reply.h>

#include <array>

namespace tidewell {

namespace {

// The command's spelling of each field it carries: the tag and "=", the first
// behind the command prefix "AT".
struct Spelling {
    std::array<char16_t, 16> text{};
    qsizetype size = 0;
};

// Must stay a named constant: the tags in kSetFields are views into these buffers, not copies.
constexpr std::array<Spelling, kSetFieldCount> kSpellings = [] {
    std::array<Spelling, kSetFieldCount> spellings{};
    size_t slot = 0;
    for (const ReplyTag& row : kReplyTags) {
        if (!row.inSetCommand)
            continue;
        Spelling& s = spellings[slot];
        // An entry has room for 16 characters; "+TSLIPADDR=" takes 11. A tag that overran it would
        // stop the compilation, since this runs as a constant expression.
        auto put = [&s](char16_t c) { s.text[static_cast<size_t>(s.size++)] = c; };
        if (slot == 0) {
            put(u'A');
            put(u'T');
        }
        for (qsizetype i = 0; i < row.tag.size(); ++i)
            put(row.tag.utf16()[i]);
        put(u'=');
        ++slot;
    }
    return spellings;
}();

constexpr std::array<SetField, kSetFieldCount> kSetFields = [] {
    std::array<SetField, kSetFieldCount> fields{};
    size_t slot = 0;
    for (const ReplyTag& row : kReplyTags) {
        if (!row.inSetCommand)
            continue;
        const Spelling& s = kSpellings[slot];
        fields[slot] = {QStringView(s.text.data(), s.size), row.tag, row.field, row.fullEditionOnly};
        ++slot;
    }
    return fields;
}();

}  // namespace

std::span<const SetField> setFields()
{
    return kSetFields;
}

QString ComposeSetCommand(const SetValues& values)
{
    return ComposeSetCommand(values, DeviceEdition::Full);
}

AckSet carriedFields(DeviceEdition edition)
{
    AckSet carried;
    for (int i = 0; i < kSetFieldCount; ++i)
        carried[static_cast<size_t>(i)] = edition == DeviceEdition::Full || !kSetFields[i].fullEditionOnly;
    return carried;
}

QString ComposeSetCommand(const SetValues& values, DeviceEdition edition)
{
    const AckSet carried = carriedFields(edition);
    QString command;
    // Starts at 2 for the closing CR LF. A field then adds tag, value and one ";": "AT+TSMAC="
    // with a 12-character MAC gives 9 + 12 + 1 = 22.
    qsizetype size = 2;
    for (int i = 0; i < kSetFieldCount; ++i) {
        if (carried[static_cast<size_t>(i)])
            size += kSetFields[i].tag.size() + values[static_cast<size_t>(i)].size() + 1;
    }
    command.reserve(size);
    for (int i = 0; i < kSetFieldCount; ++i) {
        if (!carried[static_cast<size_t>(i)])
            continue;
        command += kSetFields[i].tag;
        command += values[static_cast<size_t>(i)];
        command += u';';
    }
    command += QStringLiteral("\r\n");
    return command;
}

QString ComposeSaveCommand()
{
    return QStringLiteral("AT&W\r\n");
}

bool IsAcknowledgement(QStringView text)
{
    return classifyDatagram(text) == DatagramKind::Acknowledgement;
}

AckSet FindAckTokens(QStringView text)
{
    AckSet found;
    // Searches for the token without "=", so "+TSGW OK" confirms as well as "+TSGW=1". Whether the
    // text is an acknowledgement at all is not looked at here.
    for (int i = 0; i < kSetFieldCount; ++i)
        found[static_cast<size_t>(i)] = text.contains(kSetFields[i].token);
    return found;
}

std::optional<int> FindUnsafeValue(const SetValues& values)
{
    for (int i = 0; i < kSetFieldCount; ++i) {
        const QString& v = values[static_cast<size_t>(i)];
        if (v.contains(u';') || v.contains(u'\r') || v.contains(u'\n'))
            return i;
    }
    return std::nullopt;
}

std::optional<int> FindUnsendableValue(const SetValues& values)
{
    for (int i = 0; i < kSetFieldCount; ++i) {
        for (const QChar c : values[static_cast<size_t>(i)]) {
            if (c.unicode() > 0xFF)
                return i;
        }
    }
    return std::nullopt;
}

}  // namespace tidewell
