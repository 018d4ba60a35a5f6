#include "client/cliptracker.h"

#include <thread>

#include "protocol/filechan.h"

namespace client {

namespace {

constexpr base::Sha256Digest kNoImage{};

// Replaces every "\r\n" by "\n"; a lone "\r" stays.
std::string crlfToLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

clipTracker::clipTracker(Clipboard* clip) : clip_(clip) {
    if (clip_) {
        img_ = dynamic_cast<ImageClipboard*>(clip_);
        lastSeq_ = clip_->Seq();
    }
}

std::string clipTracker::toWire(std::string_view text) { return crlfToLf(text); }

std::string clipTracker::toLocal(std::string_view text) {
    std::string lf = crlfToLf(text);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    for (char ch : lf) {
        if (ch == '\n') out.push_back('\r');
        out.push_back(ch);
    }
    return out;
}

void clipTracker::received(std::string_view text, const base::Logf& logf) {
    if (!clip_) return;
    std::lock_guard lock(mu_);
    std::string s = toWire(text);
    if (auto r = clip_->Set(toLocal(s)); !r) {
        logf("clipboard: gagal menulis: %v", r.error());
        return;
    }
    // The sequence number our own write produced, so that it is not taken for a
    // local change at the next leave.
    lastSeq_ = clip_->Seq();
    lastText_ = std::move(s);
    lastImage_ = kNoImage;
    ++textsReceived_;
}

std::optional<std::string> clipTracker::changed(const base::Logf& logf) {
    if (!clip_) return std::nullopt;
    std::lock_guard lock(mu_);
    const std::uint32_t seq = clip_->Seq();
    if (seq == lastSeq_) return std::nullopt;
    auto got = clip_->Get();
    if (!got) {
        // lastSeq stays, so the next leave reads again.
        logf("clipboard: gagal membaca: %v", got.error());
        return std::nullopt;
    }
    lastSeq_ = seq;
    std::string s = toWire(*got);
    if (s.empty() || s == lastText_) return std::nullopt;
    if (s.size() > kMaxText) {
        // lastSeq was taken: the same contents are not tried again.
        logf("clipboard: %d byte melebihi batas 1 MiB, tidak dikirim", s.size());
        return std::nullopt;
    }
    lastText_ = s;
    lastImage_ = kNoImage;
    return s;
}

void clipTracker::initImage(const base::Context& stop, std::chrono::milliseconds pause) {
    if (!img_) return;
    std::vector<std::uint8_t> png;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto got = img_->GetImage();
        if (got) {
            png = std::move(*got);
            break;
        }
        if (stop.Wait(pause)) return;
    }
    if (png.empty()) return;
    const base::Sha256Digest digest = base::Sha256(png);
    std::lock_guard lock(mu_);
    // An exchange that happened in the meantime wins.
    if (lastImage_ == kNoImage) lastImage_ = digest;
}

void clipTracker::receivedImage(std::span<const std::uint8_t> png, const base::Logf& logf) {
    if (!img_) return;
    const base::Sha256Digest digest = base::Sha256(png);
    std::uint64_t textsBefore;
    {
        std::lock_guard lock(mu_);
        textsBefore = textsReceived_;
    }
    // Outside the lock: the host decodes the PNG here, which may take long, and
    // a text arriving on the control connection meanwhile must not wait for it.
    if (auto r = img_->SetImage(png); !r) {
        logf("clipboard: gagal menulis gambar: %v", r.error());
        return;
    }
    std::lock_guard lock(mu_);
    lastSeq_ = clip_->Seq();
    lastImage_ = digest;
    // A text written meanwhile may stand before or after the image on the
    // clipboard: both came from the Mac, so both stay remembered as exchanged.
    if (textsReceived_ == textsBefore) lastText_.clear();
    logf("clipboard: gambar %d KB dari Mac", png.size() / 1024);
}

std::optional<std::vector<std::uint8_t>> clipTracker::changedImage(const base::Logf& logf) {
    if (!img_) return std::nullopt;
    // Outside the lock: the host may have to convert a bitmap to PNG first.
    auto got = img_->GetImage();
    if (!got) {
        logf("clipboard: gagal membaca gambar: %v", got.error());
        return std::nullopt;
    }
    std::vector<std::uint8_t> png = std::move(*got);
    if (png.empty()) return std::nullopt;
    if (png.size() > protocol::kMaxLinkImageBytes) {
        logf("clipboard: gambar %d MB melebihi batas %d MB, tidak dikirim", png.size() / 1048576,
             protocol::kMaxLinkImageBytes / 1048576);
        return std::nullopt;
    }
    const base::Sha256Digest digest = base::Sha256(png);
    std::lock_guard lock(mu_);
    if (digest == lastImage_) return std::nullopt;
    lastImage_ = digest;
    lastText_.clear();
    return png;
}

}  // namespace client
