// The settings file: any bytes as config.json. Whatever loads without an error
// must save, load back to the same record, and save again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/config.h"
#include "fuzz.h"

namespace {

namespace fs = std::filesystem;

// Folder makes a private scratch directory with mkdtemp and aborts the process if that fails, so
// no input ever runs without a place to write; its destructor removes the whole tree and ignores
// any error.
struct Folder {
    fs::path dir;
    Folder() {
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer, which data() gives.
        std::string pattern = (fs::temp_directory_path() / "quorvane-config-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the directory is made once per process and reused by every input; each file is
    // truncated before it is written again.
    static Folder folder;
    const fs::path first = folder.dir / "config.json";
    const fs::path second = folder.dir / "second.json";
    const fs::path third = folder.dir / "third.json";
    {
        std::ofstream out(first, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    client::LoadedConfig loaded = client::LoadConfig(first.string());
    if (loaded.err) return 0;

    // The input file's bytes need not be in saved form, so byte equality is checked between the
    // second and third saves, while the record is checked after each load.
    client::Config cfg = loaded.cfg;
    FUZZ_EXPECT(cfg.Save(second.string()).has_value());
    client::LoadedConfig back = client::LoadConfig(second.string());
    FUZZ_EXPECT(!back.err);
    FUZZ_EXPECT(back.cfg == loaded.cfg);

    FUZZ_EXPECT(back.cfg.Save(third.string()).has_value());
    FUZZ_EXPECT(slurp(second) == slurp(third));
    return 0;
}
