#include "client/settings_store.h"

namespace client {

SettingsStore::SettingsStore(Config cfg, std::string path, base::Logf logf)
    : path_(std::move(path)), logf_(std::move(logf)), cfg_(std::move(cfg)) {}

PairingView SettingsStore::Get() const {
    std::lock_guard g(mu_);
    return PairingView{cfg_, pairing_.pin, pairing_.hint};
}

std::pair<std::string, std::string> SettingsStore::Server() const {
    std::lock_guard g(mu_);
    return {cfg_.Server, cfg_.ServerName};
}

void SettingsStore::save() {
    if (path_.empty()) return;
    // Writes are serialised and each copies the settings once it holds the
    // file, so the last write on disk is always of the latest settings.
    std::lock_guard file(fileMu_);
    Config snap;
    {
        std::lock_guard g(mu_);
        snap = cfg_;
    }
    const Config before = snap;
    if (auto r = snap.Save(path_, logf_); !r) logf_("simpan config gagal: %v", r.error());
    if (!before.loadUnreadable || snap.loadUnreadable) return;
    // The file was unreadable at start and this save took the stored identity
    // back: keep it in memory too, wherever no edit came in meanwhile.
    std::lock_guard g(mu_);
    auto take = [](std::string& live, const std::string& was, const std::string& now) {
        if (live == was) live = now;
    };
    // A server command that came in meanwhile may have left the fields as they
    // were (forgetting an empty server): its mark decides, not the values.
    if (!cfg_.serverTouched) {
        take(cfg_.Server, before.Server, snap.Server);
        take(cfg_.ServerName, before.ServerName, snap.ServerName);
        take(cfg_.PairKey, before.PairKey, snap.PairKey);
    }
    take(cfg_.DeviceID, before.DeviceID, snap.DeviceID);
    take(cfg_.Name, before.Name, snap.Name);
    cfg_.loadUnreadable = false;
}

}  // namespace client
