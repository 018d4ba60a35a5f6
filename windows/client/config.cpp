#include "client/config.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <random>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/net.h"
#include "base/random.h"
#include "base/text.h"

namespace client {
namespace {

using ordered_json = nlohmann::ordered_json;

bool isBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// How the stored pair key was found in the file.
enum class KeyForm { None, Plain, Protected, Unusable };

struct Decoded {
    KeyForm keyForm = KeyForm::None;
};

// Turns the stored "pairKey" value into the key. A value that cannot be
// unprotected counts as no key; the note never shows the value.
std::string openKey(const std::string& stored, const SecretCodec& codec, KeyForm& form, const base::Logf& logf) {
    if (stored.empty()) {
        form = KeyForm::None;
        return "";
    }
    if (!stored.starts_with(kProtectedKeyPrefix)) {
        form = KeyForm::Plain;
        return stored;
    }
    form = KeyForm::Unusable;
    auto blob = base::Base64Decode(std::string_view(stored).substr(kProtectedKeyPrefix.size()));
    if (!blob) {
        logf("pairKey tersimpan tidak bisa dibuka: %v", blob.error());
        return "";
    }
    if (!codec.unprotect) {
        logf("pairKey tersimpan terlindungi, tetapi tidak ada cara membukanya di sini");
        return "";
    }
    auto key = codec.unprotect(*blob);
    if (!key) {
        logf("pairKey tersimpan tidak bisa dibuka: %v", key.error());
        return "";
    }
    form = KeyForm::Protected;
    return *key;
}

// Decodes the file's text into `cfg`, member names matched without regard to
// case and unknown members ignored. Members are taken in document order, so
// `cfg` holds what was decoded before any error.
std::optional<base::Error> decode(const std::string& text, Config& cfg, Decoded& out, const base::Logf& logf) {
    ordered_json j;
    try {
        j = ordered_json::parse(text);
    } catch (const std::exception& e) {
        return base::Error(e.what());
    }
    if (!j.is_object()) return base::Error(base::Format("json: %s bukan objek", std::string(j.type_name())));
    std::optional<base::Error> firstErr;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string key = lower(it.key());
        const ordered_json& v = it.value();
        if (v.is_null()) continue;  // null leaves the member as it is
        std::string* text = nullptr;
        if (key == "server") text = &cfg.Server;
        else if (key == "servername") text = &cfg.ServerName;
        else if (key == "deviceid") text = &cfg.DeviceID;
        else if (key == "name") text = &cfg.Name;
        try {
            if (text) {
                *text = v.get<std::string>();
            } else if (key == "pairkey") {
                cfg.PairKey = openKey(v.get<std::string>(), cfg.codec, out.keyForm, logf);
            } else if (key == "cmdasctrl") {
                cfg.CmdAsCtrl = v.get<bool>();
            }
        } catch (const std::exception& e) {
            if (!firstErr) firstErr = base::Error(base::Format("json: member %q: %s", it.key(), e.what()));
        }
    }
    return firstErr;
}

// The "pairKey" value to write. A key that cannot be protected is never
// written in the clear: it is left out (empty) and the note says why.
std::string storedKey(const Config& c, const base::Logf& logf) {
    if (c.PairKey.empty() || !c.codec.protect) return c.PairKey;
    auto blob = c.codec.protect(c.PairKey);
    if (!blob) {
        logf("pairKey tidak bisa dilindungi, disimpan kosong: %v", blob.error());
        return "";
    }
    return std::string(kProtectedKeyPrefix) + base::Base64Encode(*blob);
}

std::string encode(const Config& c, const base::Logf& logf) {
    ordered_json j = ordered_json::object();
    j["server"] = c.Server;
    j["serverName"] = c.ServerName;
    j["deviceId"] = c.DeviceID;
    j["pairKey"] = storedKey(c, logf);
    j["cmdAsCtrl"] = c.CmdAsCtrl;
    j["name"] = c.Name;
    // Texts from the network need not be valid UTF-8; replace such bytes rather than fail.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<void> writeReplacing(const std::string& path, const std::string& text) {
    std::string dir = base::DirName(path);
    if (!dir.empty()) {
        if (auto r = base::MakeDirsOwnerOnly(dir); !r) return r;
    }
    std::string tmp = path + ".tmp";
    if (auto r = base::WriteFileOwnerOnly(tmp, text); !r) return r;
    return base::RenameReplace(tmp, path);
}

// Checks a port as typed: decimal digits only, 1..65535.
bool validPort(std::string_view p) {
    if (p.empty() || p.size() > 5) return false;
    std::uint32_t n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n >= 1 && n <= 65535;
}

// Characters that never belong in a host name or address.
bool hasBadChar(std::string_view s) {
    for (char c : s)
        if (c == '/' || c == '\\' || std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
}

}  // namespace

std::string DefaultConfigPath() {
    std::string appData = base::GetEnv("AppData");
    std::string dir = appData.empty() ? std::string("Quorvane") : base::JoinPath(appData, "Quorvane");
    return base::JoinPath(dir, "config.json");
}

LoadedConfig LoadConfig(const std::string& path, const SecretCodec& codec, const base::Logf& logf) {
    LoadedConfig out;
    Config& cfg = out.cfg;
    cfg.codec = codec;

    auto text = base::ReadWholeFile(path);
    bool existed = false;
    Decoded dec;
    if (!text) {
        if (!text.error().Is(base::kNotExist)) {
            // Nothing is generated now; a later Save reads the file again first.
            cfg.loadUnreadable = true;
            out.err = text.error();
            return out;
        }
    } else {
        existed = true;
        if (auto err = decode(*text, cfg, dec, logf)) {
            out.err = base::Error::Wrap(*err, base::Format("config %s rusak: %w", path, *err));
            return out;
        }
    }

    bool complete = existed && !cfg.DeviceID.empty() && !isBlank(cfg.Name);
    if (cfg.DeviceID.empty()) cfg.DeviceID = NewUUID();
    if (isBlank(cfg.Name)) {
        cfg.Name = base::HostName();
        if (cfg.Name.empty()) cfg.Name = "Windows";
    }
    // A key kept in the clear by an older version is protected at once.
    bool migrate = dec.keyForm == KeyForm::Plain && static_cast<bool>(codec.protect);
    if (complete && !migrate) return out;
    if (auto r = cfg.Save(path, logf); !r) out.err = r.error();
    return out;
}

base::Result<void> Config::Save(const std::string& path, const base::Logf& logf) {
    if (loadUnreadable) {
        auto text = base::ReadWholeFile(path);
        if (!text && !text.error().Is(base::kNotExist)) {
            return base::Fail(base::Error::Wrap(
                text.error(), base::Format("config %s tidak terbaca, tidak ditimpa: %v", path, text.error())));
        }
        if (text) {
            Config stored;
            stored.codec = codec;
            Decoded dec;
            decode(*text, stored, dec, base::Logf());  // damaged files give what they can
            if (DeviceID.empty()) DeviceID = stored.DeviceID;
            if (isBlank(Name) && !isBlank(stored.Name)) Name = stored.Name;
            if (serverTouched) {
                // What the user or a pairing did since start stands.
            } else if (Server.empty() && !stored.Server.empty()) {
                Server = stored.Server;
                ServerName = stored.ServerName;
                PairKey = stored.PairKey;
            } else if (Server == stored.Server && PairKey.empty()) {
                PairKey = stored.PairKey;
            }
        }
        loadUnreadable = false;
    }
    return writeReplacing(path, encode(*this, logf));
}

std::string NewUUID() {
    std::array<std::uint8_t, 16> b{};
    if (!base::RandomBytes(b)) {
        // The system source failed; the identifier must still be unique.
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

base::Result<std::string> NormalizeAddr(std::string_view s) {
    std::string_view t = base::TrimSpace(s);
    if (t.empty()) return base::Fail(base::Error("alamat kosong"));
    auto invalid = [&] { return base::Fail(base::Error(base::Format("alamat %q tidak valid", t))); };
    if (hasBadChar(t) || base::ContainsSpace(t)) return invalid();
    std::string host, port;
    if (base::SplitHostPort(t, host, port)) {
        if (!validPort(port) || host.empty()) return invalid();
        return base::JoinHostPort(host, std::string_view(port));
    }
    std::size_t a = t.find_first_not_of("[]");
    if (a == std::string_view::npos) return invalid();
    std::size_t b = t.find_last_not_of("[]");
    const std::string_view bare = t.substr(a, b - a + 1);
    // Brackets may only stand around the whole host; one inside would make an
    // address that no dial can split ("192.168.1].20:24860").
    if (bare.find_first_of("[]") != std::string_view::npos) return invalid();
    return base::JoinHostPort(bare, static_cast<std::uint16_t>(kDefaultPort));
}

}  // namespace client
