// The settings file (config.json) and this PC's identity.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"

namespace client {

// Protects the pair key at rest. `protect` turns the key into an opaque blob
// (raw bytes); `unprotect` turns such a blob back into the key. The file then
// holds "dpapi:" followed by base64 of the blob. Without `protect` (the default,
// used natively) the key is stored as it is. A stored value without the
// "dpapi:" prefix is always read as a plain key, so older files keep their
// pairing.
struct SecretCodec {
    std::function<base::Result<std::string>(std::string_view key)> protect;
    std::function<base::Result<std::string>(std::string_view blob)> unprotect;
};

inline constexpr std::string_view kProtectedKeyPrefix = "dpapi:";

// The persisted settings. The six members below are the file's members, in order.
struct Config {
    std::string Server;      // "host:port", from NormalizeAddr or discovery; empty: none chosen
    std::string ServerName;  // announced name of the chosen server; empty when typed
    std::string DeviceID;    // random version-4 UUID, made on first use
    std::string PairKey;     // issued in Welcome; empty: not paired
    bool CmdAsCtrl = true;   // the Mac's Command key acts as Ctrl
    std::string Name;        // the name announced in Hello

    // Not written to the file; copies of the record carry them along.
    SecretCodec codec;
    // The file existed at load time but could not be read. Save then reads it
    // again before writing, so an unreadable file is never replaced by a record
    // that lacks the stored identity.
    bool loadUnreadable = false;
    // The server, its name or its key was set or cleared since load (a command,
    // a pairing, discovery). Save then never takes the stored ones back.
    bool serverTouched = false;

    // Writes the record to `path` through "<path>.tmp" and a rename over the old
    // file; folder and files owner-only. For a record whose file was unreadable
    // at load, first reads the file again: if it reads now, the identity that
    // this record lacks (device id, name, and the server with its pair key
    // unless serverTouched) is taken from it and the record is saved; if it
    // still cannot be read, nothing is written and the error says why.
    // A key that cannot be protected is written empty, with a note to `logf`
    // (never the key): the other settings are not lost with it, and the next
    // pairing brings a new key.
    base::Result<void> Save(const std::string& path, const base::Logf& logf = {});

    bool operator==(const Config& o) const {
        return Server == o.Server && ServerName == o.ServerName && DeviceID == o.DeviceID &&
               PairKey == o.PairKey && CmdAsCtrl == o.CmdAsCtrl && Name == o.Name;
    }
};

// "<AppData>/Quorvane/config.json", or the relative "Quorvane/config.json"
// when AppData is unset or empty.
std::string DefaultConfigPath();

struct LoadedConfig {
    Config cfg;                       // always usable
    std::optional<base::Error> err;   // only for the log ("config: %v")
};

// Reads the settings; fills in and saves the device id and name on first run.
// `codec` is kept in the record for later saves. `logf` receives notes that are
// not errors (a pair key that could not be unprotected: never its value).
LoadedConfig LoadConfig(const std::string& path, const SecretCodec& codec = {}, const base::Logf& logf = {});

// A new random version-4 UUID in the 8-4-4-4-12 lower-case form.
std::string NewUUID();

// Validates a typed server address and completes it with port 24860.
// Errors: "alamat kosong", "alamat %q tidak valid".
base::Result<std::string> NormalizeAddr(std::string_view s);

inline constexpr int kDefaultPort = 24860;

}  // namespace client
