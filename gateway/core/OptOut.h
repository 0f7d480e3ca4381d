#pragma once

#include <QStringList>
#include <QStringView>

// A handset's owner answers STOP to hear no more from us, and START to hear
// again; the gateway honours the words that the operator lists, whatever the
// case the handset typed them in. A pure function of one incoming text.
namespace gw {

struct OptOutWords {
    QStringList stop;
    QStringList start;
};

enum class OptOutWord { None, Stop, Start };

// The whole text, trimmed, against each word. Case is folded (Unicode simple
// folding, so "ΣΤΟΠ" is "στοπ"), and compatibility forms are unified first,
// as a Chinese input method types full-width letters ("ＳＴＯＰ"); Chinese
// words compare as they are. A word in both lists stops: an owner's wish to
// hear nothing weighs more than a doubtful restart. Empty words match nothing.
OptOutWord optOutWordOf(QStringView text, const OptOutWords& words);

}  // namespace gw
