// The runner's status snapshot and the user commands.
#include <algorithm>
#include <tuple>

#include "client/runner.h"

namespace client {

client::Status Runner::Status() {
    // Each part is copied under its own lock; none of them is held while the
    // settings file is written.
    client::Status s = status.Get();
    std::tie(s.Server, s.ServerName) = settings.Server();
    s.CmdAsCtrl = cmdAsCtrl.load();
    s.Servers = discovery.List();
    return s;
}

base::Result<void> Runner::SelectServer(std::string_view addr, std::string_view name) {
    auto norm = NormalizeAddr(addr);
    if (!norm) return base::Fail(norm.error());
    settings.Edit([&](Config& cfg, SettingsStore::Pairing&) {
        if (*norm == cfg.Server) return false;
        // A server that only changed its address keeps its pair key.
        if (!cfg.Server.empty() && (name.empty() || name != cfg.ServerName)) cfg.PairKey.clear();
        cfg.Server = *norm;
        cfg.ServerName = std::string(name);
        slot.Drop();  // at once; the file is written afterwards
        return true;
    });
    wake.Poke();
    status.Changed();
    return {};
}

base::Result<void> Runner::SubmitPIN(std::string_view p) {
    if (p.size() != 6) return base::Fail(base::Error("PIN harus 6 digit"));
    if (!std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return base::Fail(base::Error("PIN harus 6 digit angka"));
    }
    settings.Edit([&](Config&, SettingsStore::Pairing& pairing) {
        pairing.pin = std::string(p);
        return false;  // a PIN is never written
    });
    wake.Poke();
    status.Changed();
    return {};
}

void Runner::ForgetServer() {
    settings.Edit([this](Config& cfg, SettingsStore::Pairing& pairing) {
        cfg.Server.clear();
        cfg.ServerName.clear();
        cfg.PairKey.clear();
        pairing.pin.clear();
        cfg.serverTouched = true;  // even when nothing was chosen: the stored one stays forgotten
        slot.Drop();  // at once; the file is written afterwards
        return true;
    });
    wake.Poke();
    status.Changed();
}

void Runner::SetCmdAsCtrl(bool on) {
    cmdAsCtrl.store(on);
    settings.Edit([on](Config& cfg, SettingsStore::Pairing&) {
        cfg.CmdAsCtrl = on;
        return true;
    });
    status.Changed();
}

}  // namespace client
