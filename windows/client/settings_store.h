// The runner's own copy of the settings, with the pairing in progress (a PIN
// waiting to be sent, the hint shown while one is needed). Edits run under a
// short lock; the file is written after the lock is released, so a slow disk
// or the key protection never holds up a status snapshot or a beacon.
#pragma once

#include <mutex>
#include <string>
#include <tuple>

#include "base/log.h"
#include "client/config.h"

namespace client {

// What a pass of the connect loop works from.
struct PairingView {
    Config cfg;
    std::string pin;      // accepted by SubmitPIN, not yet consumed
    std::string pinHint;  // detail while a PIN is needed; empty: the default hint
};

class SettingsStore {
public:
    // `path` empty: the settings are never written.
    SettingsStore(Config cfg, std::string path, base::Logf logf);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    PairingView Get() const;
    // The chosen server's address and name.
    std::pair<std::string, std::string> Server() const;

    // Runs `edit` on the settings and the pairing under the lock. When it
    // returns true the settings are written afterwards, off the lock. An edit
    // that changes the server, its name or its key marks it touched.
    template <class Fn>
    bool Edit(Fn&& edit) {
        bool save;
        {
            std::lock_guard g(mu_);
            const auto server = std::tie(cfg_.Server, cfg_.ServerName, cfg_.PairKey);
            const std::tuple<std::string, std::string, std::string> before = server;
            save = edit(cfg_, pairing_);
            if (server != before) cfg_.serverTouched = true;
        }
        if (save) this->save();
        return save;
    }

    // The pairing fields of PairingView.
    struct Pairing {
        std::string pin;
        std::string hint;
    };

private:
    void save();

    const std::string path_;
    const base::Logf logf_;
    std::mutex fileMu_;  // one write at a time, each of the latest settings
    mutable std::mutex mu_;
    Config cfg_;
    Pairing pairing_;
};

}  // namespace client
