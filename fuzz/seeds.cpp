// Writes the seed corpora of the fuzz targets into <dir>/<target>/, from the
// program's own encoders, so that no binary inputs live in the tree.
//   fuzz_seeds <dir>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/dib.h"
#include "app/png.h"
#include "protocol/conn.h"
#include "protocol/protocol.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Shared by every put call: root is set once in main before any generator runs, and written counts
// each file put writes.
fs::path root;
int written = 0;

// Creates the target directory on demand and truncates any earlier seed of the same name, so
// running the program again replaces the corpus.
void put(const std::string& target, const std::string& name, const Bytes& data) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ++written;
}

// Text seeds are written as their raw characters, with no terminator.
void put(const std::string& target, const std::string& name, std::string_view text) {
    put(target, name, Bytes(text.begin(), text.end()));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A frames input: the piece size, then the frames of `messages` back to back.
Bytes stream(std::uint8_t chunk, const std::vector<protocol::Message>& messages) {
    // The first byte is the piece size frames_fuzz reads back: 0 delivers the stream whole, 1
    // delivers it a byte at a time.
    Bytes out{chunk};
    for (const auto& m : messages) append(out, protocol::Frame(m));
    return out;
}

// std::in_place_index<I> default-constructs alternative I, so the result holds one message of each
// type in variant index order.
template <std::size_t... I>
std::vector<protocol::Message> everyDefault(std::index_sequence<I...>) {
    return {protocol::Message(std::in_place_index<I>)...};
}

void frames() {
    using namespace protocol;
    // Counted from variant_size_v, so a message type added to Message is seeded here with no edit.
    const auto all = everyDefault(std::make_index_sequence<std::variant_size_v<Message>>());
    put("frames", "every-type-whole", stream(0, all));
    put("frames", "every-type-bytewise", stream(1, all));

    Hello hello;
    hello.Name = "PC-Kantor";
    hello.DeviceID = "6f1c2a4e-9b7d-4c3a-8e21-0d5f6a7b8c9d";
    hello.Width = 1920;
    hello.Height = 1080;
    hello.PIN = "123456";
    Welcome welcome{.PairKey = "k3y", .ReturnEdge = kEdgeLeft, .Speed = 1.5f};
    // A piece size of 7 makes frames of many sizes straddle the reader's refills.
    put("frames", "control-session",
        stream(7, {hello, welcome, Enter{.Pos = 300}, Move{.DX = 5, .DY = -3}, Button{.Button = kButtonLeft, .Down = true},
                   Button{.Button = kButtonLeft}, Wheel{.DY = -120}, Key{.Usage = 0x04, .Down = true, .Flags = 1},
                   Key{.Usage = 0x04}, ClipboardMsg{.Text = "halo dunia"}, Ping{.Seq = 9}, Pong{.Seq = 9},
                   ConfigMsg{.ReturnEdge = kEdgeRight, .Speed = 2}, Leave{.Pos = 12}, Release{},
                   Reject{.Reason = "PIN salah"}}));

    ImgBegin begin{.ID = 1, .Size = 12, .Mime = "image/png"};
    ImgData part1{.Data = {0x89, 'P', 'N', 'G', '\r', '\n'}};
    ImgData part2{.Data = {0x1A, '\n', 0, 0, 0, 0}};
    put("frames", "image-link",
        stream(5, {FAuth{.DeviceID = "dev", .PairKey = "key"}, FAuthOK{}, begin, part1, part2, ImgEnd{.ID = 1},
                   FBegin{.ID = 2, .Entries = 1, .Total = 100, .Label = "berkas.txt"},
                   FCancel{.ID = 2, .Reason = kDeclineFilesReason}}));

    // A length over the limit and a frame cut short.
    Bytes big{0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
    // The leading 0 is the piece size (whole stream); the rest is a header whose length goes over
    // the limit.
    put("frames", "too-long", big);
    Bytes cut = stream(3, {ClipboardMsg{.Text = "terpotong"}});
    // Dropping the last four bytes leaves the only frame incomplete, so the reader must meet the
    // end of the stream mid-frame.
    cut.resize(cut.size() - 4);
    put("frames", "cut-short", cut);
}

void beacons() {
    // Beacons with a plain name, an empty name and port 0, a 300-byte name at the top port, and
    // the marker alone.
    put("beacon", "named", protocol::EncodeBeacon("Mac-mini Budi", 24860));
    put("beacon", "empty-name", protocol::EncodeBeacon("", 0));
    put("beacon", "long-name", protocol::EncodeBeacon(std::string(300, 'm'), 65535));
    put("beacon", "mark-only", std::string(protocol::kBeaconMark));
}

void configs() {
    // Config seeds cover a full record, a key with a prefix, an empty object, wrong value types,
    // JSON cut off mid-object and escapes that include a NUL.
    put("config", "full",
        R"({"server":"192.168.1.20:24860","serverName":"Mac-mini","deviceId":"6f1c2a4e-9b7d-4c3a-8e21-0d5f6a7b8c9d",)"
        R"("pairKey":"abc","cmdAsCtrl":false,"name":"PC-Kantor"})");
    put("config", "protected-key",
        R"({"server":"[::1]:24870","deviceId":"d","pairKey":"dpapi:AAEC","cmdAsCtrl":true,"name":"x"})");
    put("config", "empty-object", "{}");
    put("config", "wrong-types", R"({"server":7,"cmdAsCtrl":"ya","name":null})");
    put("config", "damaged", R"({"server":"a:1",)");
    put("config", "escapes", R"({"name":"\u00e9\u0000\ud83d\ude00","deviceId":"\t"})");
}

void addresses() {
    int n = 0;
    // Valid forms, padding spaces, bracketed and bare IPv6, a zone suffix, ports 0 and 65536 just
    // outside the range, and unbalanced brackets; each is saved as addr-0, addr-1 and so on.
    for (std::string_view a : {"192.168.1.20", "192.168.1.20:24860", "  mac.local  ", "[::1]:24870", "::1",
                               "[fe80::1%eth0]", "host:0", "host:65536", "[::1", "a]b:1", "]:"}) {
        put("addr", "addr-" + std::to_string(n++), a);
    }
}

// Each channel is filled by wrapping uint8 arithmetic on the byte offset: at i = 4 the pixel is
// 28, 1, 251 with alpha 52 (or 255 when alpha is false).
app::Image image(int w, int h, bool alpha) {
    app::Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = std::uint8_t(i * 7);
        img.rgba[i + 1] = std::uint8_t(i / 3);
        img.rgba[i + 2] = std::uint8_t(255 - i);
        img.rgba[i + 3] = alpha ? std::uint8_t(i * 13) : 255;
    }
    return img;
}

void pngs() {
    // The images' widths include 1, 3 and 5, so neither the DIB rows nor the PNG scanlines come
    // out to round byte counts.
    const app::Image images[] = {image(1, 1, false), image(3, 2, true), image(16, 9, false), image(5, 17, true)};
    int n = 0;
    for (const auto& img : images) {
        const std::string tag = std::to_string(img.width) + "x" + std::to_string(img.height);
        // When encodePNG fails, only the DIB form of that image is written; the PNG target chooses
        // its path by the signature, so both paths get seeds.
        if (auto png = app::encodePNG(img)) {
            put("png", "png-" + tag, *png);
            Bytes trailing = *png;
            append(trailing, Bytes(16, 0));  // clipboard data often runs past IEND
            put("png", "png-trailing-" + tag, trailing);
        }
        put("png", "dib-" + tag, app::imageToDIB(img));
        ++n;
    }
    // A bottom-up 24-bit BI_RGB DIB, 2 x 2 (rows padded to four bytes).
    Bytes dib(40 + 16, 0);
    // Header size 40, width 2 and height 2 are stored little-endian at offsets 0, 4 and 8; a
    // positive height means bottom-up rows, and compression left at 0 means BI_RGB.
    const std::uint32_t header[] = {40, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) dib[i * 4 + b] = std::uint8_t(header[i] >> (8 * b));
    }
    // Planes at offset 12 and bits per pixel at offset 14; the 16 pixel bytes are two rows of 6
    // bytes, each padded to 8.
    dib[12] = 1;
    dib[14] = 24;
    for (std::size_t i = 40; i < dib.size(); ++i) dib[i] = std::uint8_t(i * 31);
    put("png", "dib-24bit", dib);
}

void formats() {
    // Two bytes of key code, the argument count, the arguments, then the format.
    auto seed = [](Bytes args, std::string_view fmt) {
        // Key code 0x0004 as format_fuzz reads it (high byte first); the next byte is the argument
        // count, taken modulo 8.
        Bytes out{0x00, 0x04};
        append(out, args);
        out.insert(out.end(), fmt.begin(), fmt.end());
        return out;
    };
    put("format", "every-verb",
        seed({6, 0, 3, 'a', 'b', 'c', 1, 0, 0, 0, 0, 0, 0, 0, 42, 2, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0x83, 5, 4, 'f', 'a',
              'i', 'l', 6, 5, 'c', 'a', 'u', 's', 'e', 4, 'o', 'u', 't', 'r'},
             "%s %d %x %v %q %w %g %02X %% %v"));
    // One argument: kind 1 reads the next eight bytes high first as the int64 7, which leaves
    // three of the four verbs without an argument.
    put("format", "missing-and-wrong", seed({1, 1, 0, 0, 0, 0, 0, 0, 0, 7}, "%s %d %q %!"));
    // Kind 2 gives the uint64 255; %4096X asks for the widest padding that format_fuzz's size
    // bound allows.
    put("format", "widths", seed({1, 2, 0, 0, 0, 0, 0, 0, 0, 255}, "%08x|%4096X|%-5d|%"));
    put("format", "no-args", seed({0}, "plain text 100%% %z"));
}

}  // namespace

// Exactly one argument is taken, the output root; the generators run in a fixed order and write
// only below it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
        return 2;
    }
    root = argv[1];
    frames();
    beacons();
    configs();
    addresses();
    pngs();
    formats();
    std::printf("fuzz seeds: %d inputs in %s\n", written, root.c_str());
    return 0;
}
