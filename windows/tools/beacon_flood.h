// Beacons from many loopback addresses, for tests of the discovery table under a
// flood. Linux answers on the whole of 127.0.0.0/8, so each sender binds its own
// 127.x.y.z source address; nothing leaves the machine.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tools {

// The loopback source address of sender `i` (0-based): 127.1.0.1, 127.1.0.2, …
// 127.1.0.250, 127.1.1.1, … — never 127.0.0.1, never off 127/8.
std::string FloodSource(int i);

// Sends one beacon (`name`, announcing `announcePort`) from each of `senders`
// loopback addresses to 127.0.0.1:`port`. Returns how many went out; stops at
// the first socket failure with that error.
base::Result<int> BeaconFlood(std::uint16_t port, int senders, const std::string& name, std::uint16_t announcePort);

}  // namespace tools
