#pragma once

namespace ncctl {

// The exit statuses that every command documents (its --help lists them).
enum ExitStatus : int {
    kDone = 0,
    kFailed = 1,        // no device answered, a field not acknowledged, a failure report or none, a MAC not found
    kUsage = 2,         // usage, or a value refused before sending
    kLocalNetwork = 3,  // cannot bind, no interface
};

}  // namespace ncctl
