#pragma once

#include <QStringList>

namespace ncctl {

// Runs one command line (arguments[0] is the program) and returns its exit
// status. Results go to standard output, errors and the progress line to
// standard error. Needs a QCoreApplication.
int run(const QStringList& arguments);

}  // namespace ncctl
