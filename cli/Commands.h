#pragma once

#include <QStringList>

namespace ncctl {

// Runs one command line (arguments[0] is the program) and returns its exit
// status. Results go to standard output, errors and the progress line to
// standard error. Needs a QCoreApplication.
int run(const QStringList& arguments);

// The commands that run() dispatches to, each called with the words that name
// it joined in arguments[0] ("ncctl show"), so that its usage and errors name
// the whole command. Each returns its exit status (cli/ExitStatus.h).
int discover(const QStringList& arguments);   // Discover.cpp
int show(const QStringList& arguments);       // Show.cpp
int set(const QStringList& arguments);        // Set.cpp
int apply(const QStringList& arguments);      // Apply.cpp
int smsSend(const QStringList& arguments);    // Sms.cpp
int smsListen(const QStringList& arguments);  // Sms.cpp

}  // namespace ncctl
