// The runner's pauses and time-outs. The defaults are the product's; only tests
// pass others (to the Runner's constructor), so the host never sets this.
#pragma once

#include <chrono>

#include "client/discovery.h"
#include "client/image.h"

namespace client {

struct RunnerTiming {
    std::chrono::milliseconds dial{3000};            // TCP connect time-out
    std::chrono::milliseconds io{4000};              // each read and each write on the control connection
    std::chrono::milliseconds ping{1000};            // keep-alive interval
    std::chrono::milliseconds retry{2000};           // pause after a failed attempt
    std::chrono::milliseconds search{1000};          // re-examine while no server is chosen
    std::chrono::milliseconds needPIN{3600 * 1000};  // re-examine while a PIN is needed
    DiscoveryTiming discovery;                       // expiry of entries, pauses of the listener
    FileLinkTiming image;                            // the image link's durations
};

}  // namespace client
