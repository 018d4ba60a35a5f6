// A server address as the user types it. An accepted address must be
// normalized already (normalizing it again changes nothing) and must split
// into a host and a port the dialer takes.
#include <charconv>
#include <cstdint>
#include <string>

#include "base/net.h"
#include "client/config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto addr = client::NormalizeAddr(fuzz::text(fuzz::bytes(data, size)));
    if (!addr) return 0;

    auto again = client::NormalizeAddr(*addr);
    FUZZ_EXPECT(again.has_value());
    FUZZ_EXPECT(*again == *addr);

    std::string host, port;
    FUZZ_EXPECT(base::SplitHostPort(*addr, host, port));
    FUZZ_EXPECT(!host.empty());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    FUZZ_EXPECT(ec == std::errc() && end == port.data() + port.size());
    FUZZ_EXPECT(value >= 1 && value <= 65535);
    return 0;
}
