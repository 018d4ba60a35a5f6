// One UDP datagram as a discovery beacon. A beacon that decodes must encode
// back to a datagram that decodes to the same beacon.
#include <cstdint>

#include "fuzz.h"
#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto b = protocol::DecodeBeacon(fuzz::bytes(data, size));
    if (!b) return 0;
    const auto again = protocol::EncodeBeacon(b->Name, b->Port);
    auto back = protocol::DecodeBeacon(again);
    FUZZ_EXPECT(back.has_value());
    FUZZ_EXPECT(*back == *b);
    FUZZ_EXPECT(again.size() <= size);
    return 0;
}
