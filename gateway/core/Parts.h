#pragma once

#include <QStringList>
#include <QStringView>

#include <optional>

// A box sends one frame per message and refuses a text longer than it can
// hold, so a long text leaves as several messages that the handset shows one
// after the other. The cut is a pure function of the text and the box's
// limits; the dispatcher sends the parts in order through one box.
namespace gw {

struct PartLimits {
    // The longest text the box takes in one frame, counted as the frame
    // counts it: UTF-16 code units.
    int maxText = 0;
    // Each part ends in " (i/n)" so that the reader sees the order and that
    // nothing is missing; the number is counted within maxText.
    bool numberParts = false;
};

// The fewest code units a part must have room for besides its number: one
// character may take two (a surrogate pair), and a CR LF is never split.
inline constexpr int minPartRoom = 2;

// The parts of `text` in sending order. A text that fits in maxText is one
// part, unnumbered, as it stands (the empty text too). A longer text is cut
// at the last space or line break in the last fifth of each part, else at the
// limit, never inside a surrogate pair or a CR LF; the one space or line break
// at a cut is dropped. Empty: maxText < 1, or too small for a part's number
// and minPartRoom code units.
std::optional<QStringList> cutText(QStringView text, const PartLimits& limits);

// " (i/n)": the number that ends part i of n when parts are numbered.
QString partNumber(int i, int n);

}  // namespace gw
