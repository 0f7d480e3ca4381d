#pragma once

// The configuration tool is built in two editions from one source: the full
// edition and the network-side edition, which knows neither the 4G telecom-card
// mode nor the firmware version. The build fixes the edition with this
// definition; nothing chooses it at run time.
#ifndef TIDEWELL_NETWORK_SIDE
#error "TIDEWELL_NETWORK_SIDE must be defined to 0 (full edition) or 1 (network-side edition)"
#endif

namespace tidewell {
inline constexpr bool kNetworkSide = TIDEWELL_NETWORK_SIDE != 0;
}
