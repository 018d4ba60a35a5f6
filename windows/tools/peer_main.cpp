// quorvane-peer: a stand-in Quorvane server for trying the client without a Mac.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "tools/image_peer.h"
#include "tools/peer.h"

namespace {

constexpr const char* kUsage =
    "Pemakaian: quorvane-peer [opsi]\n"
    "\n"
    "Server Quorvane pengganti untuk mencoba klien tanpa Mac. Menerima koneksi kontrol,\n"
    "memasangkan perangkat dengan PIN yang dicetak saat mulai, menjawab Ping, mengirim\n"
    "beacon, dan menjalankan link gambar di port kontrol + 2.\n"
    "\n"
    "Opsi:\n"
    "  --host ALAMAT        alamat dengar (bawaan 0.0.0.0)\n"
    "  --port N             port kontrol (bawaan 24860; 0 memilih port bebas)\n"
    "  --name NAMA          nama server di beacon (bawaan \"Mac Uji\")\n"
    "  --pin PIN            PIN pemasangan 6 digit (bawaan: acak)\n"
    "  --edge N             tepi kembali di Welcome: 1 kiri, 2 kanan, 3 atas, 4 bawah (bawaan 1)\n"
    "  --speed F            kecepatan penunjuk di Welcome (bawaan 1)\n"
    "  --beacon IP[:PORT]   tujuan beacon (bawaan 255.255.255.255:24861)\n"
    "  --beacon-every MS    jeda antar beacon (bawaan 1000)\n"
    "  --no-beacon          tanpa beacon\n"
    "  --key KUNCI          kenal kunci ini tanpa pemasangan (boleh berulang)\n"
    "  --script BERKAS      naskah yang dikirim setelah setiap Welcome\n"
    "  --reject ALASAN      tolak setiap Hello dengan alasan ini\n"
    "  --silent             terima koneksi, jangan pernah menjawab\n"
    "  --ping-first         kirim Ping sebelum Welcome\n"
    "  --no-image           tanpa link gambar\n"
    "  -h, --help           tampilkan bantuan ini\n"
    "\n"
    "Baris di masukan standar dikirim ke koneksi saat ini, satu langkah per baris:\n"
    "  enter POS | leave POS | release | move DX DY | wheel DX DY | button N down|up\n"
    "  key USAGE down|up [repeat] | config TEPI SPEED | clipboard TEKS | ping SEQ | sleep MS\n"
    "  close (tutup koneksi) | quit (keluar)\n"
    "Angka boleh desimal atau heksadesimal 0x.\n";

// Parses a base-10 number no larger than max into out, so the 0x form the script accepts is not
// taken here: "0x10" stops at 'x' and is refused. An empty string or trailing characters fail, and
// out is left untouched on any failure.
bool ParseUint(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (*end != '\0' || v > max) return false;
    out = v;
    return true;
}

// Prints the message and the whole usage text to standard error and returns exit status 2, kept
// apart from the 1 main returns when the listener cannot start.
int UsageError(const std::string& msg) {
    std::fprintf(stderr, "quorvane-peer: %s\n\n%s", msg.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tools::PeerOptions opt;
    opt.host = "0.0.0.0";
    opt.port = 24860;
    opt.beaconIP = "255.255.255.255";
    opt.logf = base::ProcessLogf();
    std::vector<std::string> keys;
    std::string scriptPath, reject;
    bool silent = false, pingFirst = false, image = true;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Single-dash options gain a second dash, so -port becomes --port; -h stays as it is
        // because it has its own branch.
        if (a.rfind("--", 0) != 0 && a.rfind("-", 0) == 0 && a != "-h") a = "-" + a;  // -port works too
        // Takes the next argument as the option's value and moves i past it; false when the option
        // is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--host") {
            if (!value(opt.host)) return UsageError("--host perlu alamat");
        } else if (a == "--port") {
            if (!value(v) || !ParseUint(v, 65535, n)) return UsageError("--port perlu angka 0..65535");
            opt.port = static_cast<std::uint16_t>(n);
        } else if (a == "--name") {
            if (!value(opt.name)) return UsageError("--name perlu nama");
        } else if (a == "--pin") {
            // The PIN must be exactly six ASCII digits, so "12345" and "12a456" are refused;
            // without --pin, opt.pin stays empty and the peer picks one.
            if (!value(opt.pin) || opt.pin.size() != 6 || opt.pin.find_first_not_of("0123456789") != std::string::npos)
                return UsageError("--pin perlu 6 digit");
        } else if (a == "--edge") {
            if (!value(v) || !ParseUint(v, 255, n)) return UsageError("--edge perlu angka");
            // Any value from 0 to 255 goes into Welcome unchanged.
            opt.returnEdge = static_cast<std::uint8_t>(n);
        } else if (a == "--speed") {
            if (!value(v)) return UsageError("--speed perlu angka");
            char* end = nullptr;
            opt.speed = std::strtof(v.c_str(), &end);
            if (*end != '\0') return UsageError("--speed perlu angka");
        } else if (a == "--beacon") {
            if (!value(v)) return UsageError("--beacon perlu IP[:PORT]");
            auto colon = v.rfind(':');
            if (colon != std::string::npos) {
                if (!ParseUint(v.substr(colon + 1), 65535, n) || n == 0) return UsageError("port beacon tidak valid");
                opt.beaconPort = static_cast<std::uint16_t>(n);
                v = v.substr(0, colon);
            }
            opt.beaconIP = v;
        } else if (a == "--beacon-every") {
            if (!value(v) || !ParseUint(v, 3600000, n) || n == 0) return UsageError("--beacon-every perlu milidetik");
            opt.beaconEvery = std::chrono::milliseconds(n);
        } else if (a == "--no-beacon") {
            // Beacons are sent only when beaconIP is set, so clearing it turns them off; a later
            // --beacon turns them back on.
            opt.beaconIP.clear();
        } else if (a == "--key") {
            if (!value(v) || v.empty()) return UsageError("--key perlu kunci");
            keys.push_back(v);
        } else if (a == "--script") {
            if (!value(scriptPath)) return UsageError("--script perlu berkas");
        } else if (a == "--reject") {
            if (!value(reject) || reject.empty()) return UsageError("--reject perlu alasan");
        } else if (a == "--silent") {
            silent = true;
        } else if (a == "--ping-first") {
            pingFirst = true;
        } else if (a == "--no-image") {
            image = false;
        } else {
            return UsageError("opsi tidak dikenal: " + std::string(argv[i]));
        }
    }

    // The script is read and parsed before the peer starts, so a bad file ends the program with
    // status 2 and nothing listening.
    std::vector<tools::ScriptStep> script;
    if (!scriptPath.empty()) {
        auto text = base::ReadWholeFile(scriptPath);
        if (!text) return UsageError(base::Format("naskah: %v", text.error()));
        auto parsed = tools::ParseScript(*text);
        if (!parsed) return UsageError(base::Format("naskah %s: %v", scriptPath, parsed.error()));
        script = std::move(*parsed);
    }

    // Start takes its own copy of opt; opt.host and opt.logf are read again below for the image
    // link.
    auto started = tools::Peer::Start(opt);
    if (!started) {
        std::fprintf(stderr, "quorvane-peer: %s\n", started.error().Message().c_str());
        return 1;
    }
    auto& peer = *started;
    // Keys from --key get no device ID, so any device presenting one is welcomed without a PIN.
    for (auto& k : keys) peer->PreloadKey(k);
    peer->SetScriptAfterWelcome(script);
    if (!reject.empty()) peer->SetRejectReason(reject);
    peer->SetSilent(silent);
    peer->SetPingBeforeWelcome(pingFirst);

    std::unique_ptr<tools::ImagePeer> imagePeer;
    if (image) {
        tools::ImagePeerOptions io;
        io.host = opt.host;
        // The image link listens two ports above the actual control port (24860 gives 24862) and
        // checks keys through the control peer's KeyCheck, so a key paired on the control link
        // also opens the image link.
        io.port = static_cast<std::uint16_t>(peer->Port() + 2);
        io.keyCheck = peer->KeyCheck();
        io.keepImages = false;
        io.logf = opt.logf;
        auto ip = tools::ImagePeer::Start(io);
        // A failed image link is only reported; the control peer keeps running.
        if (ip) {
            imagePeer = std::move(*ip);
        } else {
            std::fprintf(stderr, "quorvane-peer: link gambar: %s\n", ip.error().Message().c_str());
        }
    }

    // Port() is printed rather than opt.port because --port 0 lets the listener pick the port.
    std::printf("quorvane-peer mendengar di %s:%u, PIN: %s\n", opt.host.c_str(), static_cast<unsigned>(peer->Port()),
                peer->PIN().c_str());
    if (imagePeer) std::printf("link gambar di port %u\n", static_cast<unsigned>(imagePeer->Port()));
    std::fflush(stdout);

    std::string line;
    bool quit = false;
    while (std::getline(std::cin, line)) {
        std::string_view t = base::TrimSpace(line);
        if (t.empty() || t[0] == '#') continue;
        if (t == "quit") {
            quit = true;
            break;
        }
        if (t == "close") {
            peer->CloseConn();
            continue;
        }
        // Each other line is parsed as a one-line script, so a bad line is reported and skipped
        // without ending the program; a sleep step pauses this reading loop.
        auto steps = tools::ParseScript(line);
        if (!steps) {
            std::fprintf(stderr, "%s\n", steps.error().Message().c_str());
            continue;
        }
        // RunScript fails when no client is connected; the error is printed and the next line
        // read.
        if (auto r = peer->RunScript(*steps); !r) std::fprintf(stderr, "kirim gagal: %s\n", r.error().Message().c_str());
    }
    // Without standard input (started in the background) serve until killed.
    while (!quit) std::this_thread::sleep_for(std::chrono::hours(1));
    // Reached only after quit. imagePeer is destroyed before peer, so the image link stops before
    // the peer whose KeyCheck function it holds.
    return 0;
}
