// The connect loop: picks a server, waits for a PIN when pairing is needed, runs
// one attempt after another and shows why each ended.
#include "client/runner.h"

#include "base/format.h"
#include "protocol/protocol.h"

namespace client {

namespace {

const char kTextSearching[] = "Mencari server…";
const char kDetailSearching[] = "Pilih server dari daftar atau isi IP Mac secara manual.";
const char kTextNeedPIN[] = "Perlu dipasangkan: masukkan PIN";
const char kDetailNeedPIN[] = "Ketik PIN 6 digit yang tampil di menu Quorvane di Mac.";
const char kHintPairing[] = "Mac tidak mengenali perangkat ini lagi. Masukkan PIN 6 digit dari menu Mac.";
const char kTextRejected[] = "Ditolak server, mencoba lagi…";
const char kTextRetrying[] = "Terputus, mencoba lagi…";

Options withDefaults(Options o) {
    if (!o.Logf) o.Logf = base::ProcessLogf();
    if (o.Platform == 0) o.Platform = protocol::kPlatformWindows;
    return o;
}

Config configOf(const Options& o) { return o.Config != nullptr ? *o.Config : Config{}; }

Status initialStatus(const Config& cfg) {
    Status st;
    st.CmdAsCtrl = cfg.CmdAsCtrl;
    st.DeviceName = cfg.Name;
    return st;
}

}  // namespace

base::Error rejectError(std::string reason) {
    std::string msg = "ditolak: " + reason;
    return base::Error(errRejected, std::move(msg), 0, std::move(reason));
}

const base::Error* AsRejectError(const base::Error& err) { return err.Find(errRejected); }

std::string humanErr(const base::Error& err) {
    if (err.Is(base::kTimeout)) return "Server tidak menjawab (waktu habis).";
    if (err.Is(errRefused)) return "Koneksi ditolak — aplikasi Quorvane di Mac belum berjalan?";
    return err.Message();
}

bool isRefused(const base::Error& err) { return err.Is(base::kConnRefused); }

// ---- construction ----

Runner::Runner(Options o, RunnerTiming t, Dialer* dialer, MonoClock now)
    : opt(withDefaults(std::move(o))),
      timing(std::move(t)),
      logf(opt.Logf),
      cmdAsCtrl(configOf(opt).CmdAsCtrl),
      clip(std::make_unique<clipTracker>(opt.Clipboard)),
      status(initialStatus(configOf(opt)), opt.OnChange),
      settings(configOf(opt), opt.ConfigPath, logf),
      discovery(opt.DiscoveryPort, timing.discovery, std::move(now), status,
                [this](const Found& f, bool isNew) { onBeacon(f, isNew); }),
      images(clip.get(), dialer != nullptr ? *dialer : NetDialer::Default(), timing.image, logf),
      parts{timing,          dialer != nullptr ? *dialer : NetDialer::Default(),
            opt.Injector,    clip.get(),
            cmdAsCtrl,       opt.Platform,
            logf,            status,
            settings,        slot,
            images} {
    if (opt.Clipboard != nullptr) {
        initImageTask = std::jthread([c = clip.get(), life = life_] { c->initImage(life); });
    }
}

Runner::~Runner() {
    // The start-up image task may still be retrying (up to 20 x 500 ms): it
    // must not hold up the program's exit.
    life_.Cancel();
}

std::unique_ptr<Runner> NewRunner(Options opt) { return std::make_unique<Runner>(std::move(opt)); }

// ---- the connect loop ----

void Runner::Run(const base::Context& ctx) {
    std::jthread discoveryTask;
    if (opt.DiscoveryPort >= 0) discoveryTask = std::jthread([this, ctx] { discovery.discover(ctx); });

    while (!ctx.Done()) {
        wake.Take();

        const PairingView pass = settings.Get();
        if (pass.cfg.Server.empty()) {
            if (adoptOnlyServer()) continue;
            status.Set([](client::Status& s) {
                s.State = StateSearching;
                s.Text = kTextSearching;
                s.Detail = kDetailSearching;
                s.Active = false;
            });
            wake.Wait(ctx, timing.search);
            continue;
        }
        if (pass.cfg.PairKey.empty() && pass.pin.empty()) {
            status.Set([&](client::Status& s) {
                s.State = StateNeedPIN;
                s.Text = kTextNeedPIN;
                s.Detail = pass.pinHint.empty() ? std::string(kDetailNeedPIN) : pass.pinHint;
                s.Active = false;
            });
            wake.Wait(ctx, timing.needPIN);
            continue;
        }

        const base::Error err = connectOnce(ctx, pass.pin, pass.cfg);
        if (ctx.Done()) return;
        if (slot.TakeRedialled()) continue;  // the next pass dials at once
        if (afterFailure(err, pass)) wake.Wait(ctx, timing.retry);
    }
}

bool Runner::adoptOnlyServer() {
    const std::vector<Found> list = discovery.List();
    if (list.size() != 1) return false;
    const Found& f = list[0];
    const bool adopted = settings.Edit([&](Config& cfg, SettingsStore::Pairing&) {
        if (!cfg.Server.empty()) return false;  // a command chose one meanwhile
        cfg.Server = f.Addr;
        cfg.ServerName = f.Name;
        cfg.PairKey.clear();
        return true;
    });
    if (adopted) logf("server ditemukan otomatis: %s (%s)", f.Name, f.Addr);
    return true;  // either way the next pass starts at once
}

base::Error Runner::connectOnce(const base::Context& ctx, const std::string& pin, const Config& cfg) {
    Attempt attempt(parts, ctx, cfg, pin);
    return attempt.Run();
}

bool Runner::afterFailure(const base::Error& err, const PairingView& pass) {
    const base::Error* rj = AsRejectError(err);
    if (rj == nullptr) {
        const std::string detail = humanErr(err);
        status.Set([&](client::Status& s) {
            s.State = StateRetrying;
            s.Text = kTextRetrying;
            s.Detail = detail;
            s.Active = false;
        });
        return true;
    }
    const std::string reason = rj->Detail();
    // Only a Hello that carried the PIN can have been refused for it: a pending
    // PIN is not sent while a key is stored, and a busy server must not cost a
    // working pairing.
    const bool sentPIN = !pass.pin.empty() && pass.cfg.PairKey.empty();
    if (reason == "pairing" || sentPIN) {
        settings.Edit([&](Config& cfg, SettingsStore::Pairing& pairing) {
            cfg.PairKey.clear();
            pairing.pin.clear();
            pairing.hint = reason == "pairing"
                               ? std::string(kHintPairing)
                               : "PIN ditolak (" + reason + "). Periksa PIN di menu Mac lalu coba lagi.";
            return true;
        });
        return false;  // the next pass asks for the PIN at once
    }
    status.Set([&](client::Status& s) {
        s.State = StateRetrying;
        s.Text = kTextRejected;
        s.Detail = "Alasan: " + reason;
        s.Active = false;
    });
    return true;
}

void Runner::Reconnect(std::string_view why) {
    logf("menghubungkan ulang: %s", why);
    // Only a pause needs the wake-up: a token left while an attempt runs would
    // cut short the retry pause after that attempt's next failure.
    if (!slot.Redial()) wake.Poke();
}

void Runner::onBeacon(const Found& f, bool isNew) {
    // A server that keeps its name but got a new address is followed, but never
    // away from a live connection. A typed address (no name) is never moved by
    // a nameless beacon.
    const bool followed = settings.Edit([&](Config& cfg, SettingsStore::Pairing&) {
        if (cfg.Server.empty() || cfg.ServerName.empty() || f.Name != cfg.ServerName || cfg.Server == f.Addr ||
            slot.Connected()) {
            return false;
        }
        logf("alamat %s berubah: %s -> %s", f.Name, cfg.Server, f.Addr);
        cfg.Server = f.Addr;
        return true;
    });
    if (isNew || followed) {
        wake.Poke();
        status.Changed();
    }
}

}  // namespace client
