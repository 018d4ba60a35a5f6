// A byte stream read as frames, in pieces as TCP may deliver them: control and
// file-link messages alike. The first byte chooses the piece size. Every
// message that decodes must read back from its own frame as the same message
// (compared by its frame: a NaN speed is not equal to itself), and its log
// description must not fail.
#include <cstdint>
#include <vector>

#include "fuzz.h"
#include "protocol/conn.h"
#include "protocol/format.h"
#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    const auto stream = fuzz::bytes(data + 1, size - 1);

    protocol::MemorySource src(stream, chunk);
    protocol::BufReader reader(src);
    for (;;) {
        auto m = protocol::ReadMessage(reader);
        if (!m) break;
        (void)protocol::Describe(*m);

        const std::vector<std::uint8_t> frame = protocol::Frame(*m);
        protocol::MemorySource again(frame, chunk);
        protocol::BufReader againReader(again);
        auto back = protocol::ReadMessage(againReader);
        FUZZ_EXPECT(back.has_value());
        FUZZ_EXPECT(protocol::Frame(*back) == frame);
        FUZZ_EXPECT(again.Consumed() == frame.size());
    }
    return 0;
}
