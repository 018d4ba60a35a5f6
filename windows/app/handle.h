// One small owner per Win32 handle kind: released on every way out.
#pragma once

#include <windows.h>

#include <utility>

namespace app {

// Owns a value of type T that `Close` releases unless it equals `Invalid`.
template <class T, auto Invalid, class Close>
class Owned {
public:
    Owned() = default;
    explicit Owned(T v) : value_(v) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : value_(std::exchange(o.value_, T(Invalid))) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            value_ = std::exchange(o.value_, T(Invalid));
        }
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != T(Invalid); }
    T release() { return std::exchange(value_, T(Invalid)); }
    void reset(T v = T(Invalid)) {
        if (value_ != T(Invalid)) Close{}(value_);
        value_ = v;
    }

private:
    T value_ = T(Invalid);
};

struct HandleCloser {
    void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct MenuDestroyer {
    void operator()(HMENU m) const { ::DestroyMenu(m); }
};
struct GdiObjectDeleter {
    void operator()(HGDIOBJ o) const { ::DeleteObject(o); }
};
struct IconDestroyer {
    void operator()(HICON i) const { ::DestroyIcon(i); }
};
struct GlobalFreer {
    void operator()(HGLOBAL g) const { ::GlobalFree(g); }
};

// Kernel objects that use 0 for "none" (mutexes, threads, events).
using OwnedHandle = Owned<HANDLE, nullptr, HandleCloser>;
// Kernel objects that use INVALID_HANDLE_VALUE for "none" (files).
using OwnedFile = Owned<HANDLE, -1, HandleCloser>;
using OwnedMenu = Owned<HMENU, nullptr, MenuDestroyer>;
using OwnedFont = Owned<HFONT, nullptr, GdiObjectDeleter>;
using OwnedIcon = Owned<HICON, nullptr, IconDestroyer>;
// A movable global memory block; release() it when the clipboard takes it.
using OwnedGlobal = Owned<HGLOBAL, nullptr, GlobalFreer>;

// A registered window class, unregistered when its owner goes (after its
// windows: UnregisterClassW fails while one exists).
class RegisteredClass {
public:
    RegisteredClass() = default;
    RegisteredClass(const wchar_t* name, HINSTANCE instance) : name_(name), instance_(instance) {}
    ~RegisteredClass() { reset(); }
    RegisteredClass(const RegisteredClass&) = delete;
    RegisteredClass& operator=(const RegisteredClass&) = delete;
    RegisteredClass& operator=(RegisteredClass&& o) noexcept {
        if (this != &o) {
            reset();
            name_ = std::exchange(o.name_, nullptr);
            instance_ = o.instance_;
        }
        return *this;
    }
    void reset() {
        if (name_ != nullptr) ::UnregisterClassW(std::exchange(name_, nullptr), instance_);
    }

private:
    const wchar_t* name_ = nullptr;  // a name with static storage
    HINSTANCE instance_ = nullptr;
};

// A function of a system library that older systems may lack; null when absent.
template <class F>
F procAddress(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace app
