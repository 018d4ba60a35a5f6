// Test doubles for the client core: an Injector that records every call and an
// in-memory clipboard with text, image and a sequence number. Both are safe to
// use from the runner's tasks while a test thread inspects them.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "client/clipboard.h"
#include "client/desktop.h"
#include "client/dialer.h"
#include "client/injector.h"
#include "client/keymap.h"

namespace client::testing {

struct InjectorCall {
    enum class Kind { Button, Desktop, Key, MoveTo, Wheel };
    Kind kind;
    std::uint8_t button = 0;  // Button
    bool down = false;        // Button, Key
    ScanKey key;              // Key
    std::int32_t x = 0, y = 0;  // MoveTo
    std::int16_t dx = 0, dy = 0;  // Wheel

    static InjectorCall Btn(std::uint8_t b, bool d) { return {Kind::Button, b, d, {}, 0, 0, 0, 0}; }
    static InjectorCall Desk() { return {Kind::Desktop, 0, false, {}, 0, 0, 0, 0}; }
    static InjectorCall K(ScanKey k, bool d) { return {Kind::Key, 0, d, k, 0, 0, 0, 0}; }
    static InjectorCall Move(std::int32_t x, std::int32_t y) { return {Kind::MoveTo, 0, false, {}, x, y, 0, 0}; }
    static InjectorCall Whl(std::int16_t dx, std::int16_t dy) { return {Kind::Wheel, 0, false, {}, 0, 0, dx, dy}; }
    friend bool operator==(const InjectorCall&, const InjectorCall&) = default;
};

class RecordingInjector : public Injector {
public:
    explicit RecordingInjector(Desktop desk = {{0, 0, 1920, 1080}, {{0, 0, 1920, 1080}}}) : desk_(std::move(desk)) {}

    void SetDesktop(Desktop d) {
        std::lock_guard lock(mu_);
        desk_ = std::move(d);
    }
    // Every call so far, GetDesktop included, in order.
    std::vector<InjectorCall> Calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // The calls other than GetDesktop.
    std::vector<InjectorCall> Input() const {
        std::lock_guard lock(mu_);
        std::vector<InjectorCall> out;
        for (const auto& c : calls_) {
            if (c.kind != InjectorCall::Kind::Desktop) out.push_back(c);
        }
        return out;
    }
    void Clear() {
        std::lock_guard lock(mu_);
        calls_.clear();
    }

    void Button(std::uint8_t button, bool down) override { add(InjectorCall::Btn(button, down)); }
    Desktop GetDesktop() override {
        std::lock_guard lock(mu_);
        calls_.push_back(InjectorCall::Desk());
        return desk_;
    }
    void Key(ScanKey key, bool down) override { add(InjectorCall::K(key, down)); }
    void MoveTo(const Desktop&, std::int32_t x, std::int32_t y) override { add(InjectorCall::Move(x, y)); }
    void Wheel(std::int16_t dx, std::int16_t dy) override { add(InjectorCall::Whl(dx, dy)); }

private:
    void add(InjectorCall c) {
        std::lock_guard lock(mu_);
        calls_.push_back(c);
    }
    mutable std::mutex mu_;
    Desktop desk_;
    std::vector<InjectorCall> calls_;
};

// Text and image clipboard in memory. Every successful write (by the code under
// test or by the test through SetLocal*) advances Seq, as on Windows.
class MemoryClipboard : public Clipboard, public ImageClipboard {
public:
    base::Result<std::string> Get() override {
        std::lock_guard lock(mu_);
        ++gets_;
        if (failGet_) return base::Fail(base::Error("memory clipboard: read failed"));
        return text_;
    }
    std::uint32_t Seq() override {
        std::lock_guard lock(mu_);
        return seq_;
    }
    base::Result<void> Set(std::string_view text) override {
        std::lock_guard lock(mu_);
        if (failSet_) return base::Fail(base::Error("memory clipboard: write failed"));
        text_ = text;
        image_.clear();
        ++seq_;
        return {};
    }
    base::Result<std::vector<std::uint8_t>> GetImage() override {
        std::lock_guard lock(mu_);
        if (failGet_) return base::Fail(base::Error("memory clipboard: read failed"));
        return image_;
    }
    base::Result<void> SetImage(std::span<const std::uint8_t> png) override {
        std::lock_guard lock(mu_);
        if (failSet_) return base::Fail(base::Error("memory clipboard: write failed"));
        image_.assign(png.begin(), png.end());
        text_.clear();
        ++seq_;
        return {};
    }

    // A local copy by the user: as Set/SetImage, but from the test's side.
    void SetLocalText(std::string_view text) { (void)Set(text); }
    void SetLocalImage(std::span<const std::uint8_t> png) { (void)SetImage(png); }
    std::string Text() const {
        std::lock_guard lock(mu_);
        return text_;
    }
    std::vector<std::uint8_t> Image() const {
        std::lock_guard lock(mu_);
        return image_;
    }
    int Gets() const {
        std::lock_guard lock(mu_);
        return gets_;
    }
    void FailGet(bool on) {
        std::lock_guard lock(mu_);
        failGet_ = on;
    }
    void FailSet(bool on) {
        std::lock_guard lock(mu_);
        failSet_ = on;
    }

private:
    mutable std::mutex mu_;
    std::string text_;
    std::vector<std::uint8_t> image_;
    std::uint32_t seq_ = 1;
    int gets_ = 0;
    bool failGet_ = false, failSet_ = false;
};

// Dials the control connection as addressed and the image link at a fixed
// address: a stand-in image server on an ephemeral port, not the port + 2.
class ImageLinkAt final : public Dialer {
public:
    explicit ImageLinkAt(std::string addr) : addr_(std::move(addr)) {}
    base::Result<base::TcpStream> DialControl(const base::Context& ctx, std::string_view server,
                                              std::chrono::milliseconds timeout) override {
        return base::TcpStream::Dial(ctx, server, timeout);
    }
    base::Result<base::TcpStream> DialImageLink(const base::Context& ctx, std::string_view,
                                                std::chrono::milliseconds timeout) override {
        return base::TcpStream::Dial(ctx, addr_, timeout);
    }

private:
    std::string addr_;
};

// Collects log lines.
class LogLines {
public:
    base::Logf Logf() {
        return base::Logf([this](std::string_view m) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(m);
        });
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool Has(std::string_view line) const {
        std::lock_guard lock(mu_);
        for (const auto& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace client::testing
