#pragma once

#include <cli/ExitStatus.h>
#include <cli/Fields.h>
#include <cli/Session.h>

#include <QString>

#include <functional>
#include <optional>

namespace ncctl {

// How long a search waits by default, as the window's does.
inline constexpr int kSearchMs = 2000;

// Opens the session; prints why not. The status to stop with, or nothing.
std::optional<ExitStatus> openSession(ConfigSession& session);

// The search of every device, with its progress line. It goes out once; the
// replies are told apart by their senders.
SearchResult searchAll(ConfigSession& session, int timeoutMs, std::function<bool(const SearchResult&)> complete = {});

// A search whose query did not go out: prints why, and the status to stop with.
std::optional<ExitStatus> queryNotSent(const SearchResult& result);

// Notes on standard error for the replies that could not be read and the
// addresses that more than one box answered from.
void reportUnreadable(const SearchResult& result);

// The step that show and set begin with: the search of one address, its
// failures printed. The device, or the status to stop with.
struct DeviceRead {
    std::optional<Device> device;
    ExitStatus stop = kFailed;
};
DeviceRead readDevice(ConfigSession& session, const QString& address, int timeoutMs);

}  // namespace ncctl
