// The formatting helper with a format string from the input: the verbs, flags
// and widths are the input's, and so are the arguments (kind and value). Also
// the log names of keys, edges and buttons for any code.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "fuzz.h"
#include "protocol/format.h"

namespace {

// Takes bytes from the front of the input; zeros once it runs out.
struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }
    std::string_view str(std::size_t len) {
        len = len < n ? len : n;
        std::string_view s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint16_t code = static_cast<std::uint16_t>(in.byte() << 8 | in.byte());
    (void)protocol::UsageName(code);
    (void)protocol::EdgeName(static_cast<std::uint8_t>(code));
    (void)protocol::buttonName(static_cast<std::uint8_t>(code));

    // Up to seven arguments, then the rest of the input is the format string.
    const std::size_t count = in.byte() % 8;
    std::deque<base::Error> errors;  // stable addresses for the arguments
    std::vector<base::FormatArg> args;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t kind = in.byte();
        switch (kind % 7) {
        case 0: args.emplace_back(in.str(in.byte())); break;
        case 1: args.emplace_back(static_cast<std::int64_t>(in.u64())); break;
        case 2: args.emplace_back(in.u64()); break;
        case 3: args.emplace_back((kind & 0x80) != 0); break;
        case 4: {
            const std::uint64_t bits = in.u64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            args.emplace_back(d);
            break;
        }
        case 5: {
            errors.emplace_back(std::string(in.str(in.byte())));
            args.emplace_back(errors.back());
            break;
        }
        default: {
            base::Error cause(std::string(in.str(in.byte())));
            errors.push_back(base::Error::Wrap(cause, std::string(in.str(in.byte()))));
            args.emplace_back(errors.back());
            break;
        }
        }
    }
    const std::string_view fmt = in.str(in.n);
    const std::string out = base::FormatArgs(fmt, args.data(), args.size());
    // Output grows with the input: a width pads to at most 4096 characters.
    FUZZ_EXPECT(out.size() <= 4200 * (size + 1));
    return 0;
}
