// The runner's status snapshot, the user commands, and the small steps every
// part of the runner reports through.
#include <algorithm>

#include "base/format.h"
#include "client/runner.h"

namespace client {

void Runner::setStatus(const std::function<void(client::Status&)>& edit) {
    {
        std::lock_guard g(mu);
        edit(st);
    }
    changed();
}

void Runner::saveLocked() {
    if (opt.ConfigPath.empty()) return;
    // Saved in place: a record whose file was unreadable at start takes the
    // stored identity back while saving, and that must stay in memory too.
    if (auto r = cfg.Save(opt.ConfigPath); !r) logf("simpan config gagal: %v", r.error());
}

void Runner::changed() {
    if (opt.OnChange) opt.OnChange();
}

void Runner::poke() {
    {
        std::lock_guard g(wakeMu);
        wakeToken = true;
    }
    wakeCv.notify_all();
}

void Runner::dropConnLocked() {
    if (cancel1) {
        dropped1 = true;
        cancel1();
    }
}

client::Status Runner::Status() {
    std::lock_guard g(mu);
    client::Status s = st;
    s.Server = cfg.Server;
    s.ServerName = cfg.ServerName;
    s.CmdAsCtrl = cmdAsCtrl.load();
    s.Servers = foundListLocked();
    return s;
}

base::Result<void> Runner::SelectServer(std::string_view addr, std::string_view name) {
    auto norm = NormalizeAddr(addr);
    if (!norm) return base::Fail(norm.error());
    {
        std::lock_guard g(mu);
        if (*norm != cfg.Server) {
            // A server that only changed its address keeps its pair key.
            if (!cfg.Server.empty() && (name.empty() || name != cfg.ServerName)) cfg.PairKey.clear();
            cfg.Server = *norm;
            cfg.ServerName = std::string(name);
            saveLocked();
            dropConnLocked();
        }
    }
    poke();
    changed();
    return {};
}

base::Result<void> Runner::SubmitPIN(std::string_view p) {
    if (p.size() != 6) return base::Fail(base::Error("PIN harus 6 digit"));
    if (!std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return base::Fail(base::Error("PIN harus 6 digit angka"));
    }
    {
        std::lock_guard g(mu);
        pin = std::string(p);
    }
    poke();
    changed();
    return {};
}

void Runner::ForgetServer() {
    {
        std::lock_guard g(mu);
        cfg.Server.clear();
        cfg.ServerName.clear();
        cfg.PairKey.clear();
        pin.clear();
        saveLocked();
        dropConnLocked();
    }
    poke();
    changed();
}

void Runner::SetCmdAsCtrl(bool on) {
    cmdAsCtrl.store(on);
    {
        std::lock_guard g(mu);
        cfg.CmdAsCtrl = on;
        saveLocked();
    }
    changed();
}

}  // namespace client
