#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdio>

namespace ncctl {

// ncctl's texts, in one translation context (translations/ncctl_en.ts).
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ncctl)
};

// Text to a stream as UTF-8, flushed at once: results and errors interleave
// in the order they happened.
void write(FILE* stream, const QString& text);
// A result, to standard output.
void out(const QString& text);
// An error or a note, to standard error, as one "ncctl: " line.
void err(const QString& text);

}  // namespace ncctl
