// One small owner per Win32 handle kind: released on every way out.
#pragma once

#include <windows.h>

#include <utility>

namespace app {

// Owns a value of type T that `Close` releases unless it equals `Invalid`.
template <class T, auto Invalid, class Close>
class owned {
public:
    owned() = default;
    explicit owned(T v) : v_(v) {}
    ~owned() { reset(); }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    owned(owned&& o) noexcept : v_(std::exchange(o.v_, T(Invalid))) {}
    owned& operator=(owned&& o) noexcept {
        if (this != &o) {
            reset();
            v_ = std::exchange(o.v_, T(Invalid));
        }
        return *this;
    }

    T get() const { return v_; }
    explicit operator bool() const { return v_ != T(Invalid); }
    T release() { return std::exchange(v_, T(Invalid)); }
    void reset(T v = T(Invalid)) {
        if (v_ != T(Invalid)) Close{}(v_);
        v_ = v;
    }

private:
    T v_ = T(Invalid);
};

struct closeHandle {
    void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct destroyMenu {
    void operator()(HMENU m) const { ::DestroyMenu(m); }
};
struct deleteGdi {
    void operator()(HGDIOBJ o) const { ::DeleteObject(o); }
};
struct destroyIcon {
    void operator()(HICON i) const { ::DestroyIcon(i); }
};
struct freeLibrary {
    void operator()(HMODULE m) const { ::FreeLibrary(m); }
};

// Kernel objects that use 0 for "none" (mutexes, threads, events).
using ownedHandle = owned<HANDLE, nullptr, closeHandle>;
// Kernel objects that use INVALID_HANDLE_VALUE for "none" (files).
using ownedFile = owned<HANDLE, -1, closeHandle>;
using ownedMenu = owned<HMENU, nullptr, destroyMenu>;
using ownedFont = owned<HFONT, nullptr, deleteGdi>;
using ownedIcon = owned<HICON, nullptr, destroyIcon>;

// A function of a system library that older systems may lack; null when absent.
template <class F>
F procAddress(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace app
