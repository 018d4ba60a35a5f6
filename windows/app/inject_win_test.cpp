#include "app/inject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {
namespace {

using namespace std::chrono_literals;

// ---- events as SendInput receives them (the system call replaced) ----

struct SendRecorder {
    std::vector<INPUT> events;
    std::vector<int> sizes;
    injector make() {
        return injector(
            [this](UINT n, INPUT* ev, int size) {
                for (UINT i = 0; i < n; ++i) events.push_back(ev[i]);
                sizes.push_back(size);
                return n;
            },
            base::Logf());
    }
};

TEST(Inject, EventsCarryTheFlagsDataAndTag) {
    SendRecorder rec;
    injector inj = rec.make();
    client::Desktop desk;
    desk.Bounds = {-1920, 0, 1920, 1080};
    inj.MoveTo(desk, 0, 540);
    inj.Button(4, true);
    inj.Button(5, false);
    inj.Button(6, true);  // no such button: nothing sent
    inj.Wheel(0, 0);      // nothing
    inj.Wheel(30, -120);  // vertical first, then horizontal
    inj.Key(client::ScanKey{0x1E, false, 0}, true);
    inj.Key(client::ScanKey{0, true, VK_INSERT}, false);

    ASSERT_EQ(rec.events.size(), 7u);
    for (int size : rec.sizes) EXPECT_EQ(size, 40);
    for (const INPUT& ev : rec.events) {
        const ULONG_PTR tag = ev.type == INPUT_MOUSE ? ev.mi.dwExtraInfo : ev.ki.dwExtraInfo;
        EXPECT_EQ(tag, 0x51554F52u);
        EXPECT_EQ(ev.type == INPUT_MOUSE ? ev.mi.time : ev.ki.time, 0u);
    }
    const auto& move = rec.events[0].mi;
    EXPECT_EQ(move.dwFlags, 0xC001u);
    EXPECT_EQ(move.dx, 32768);
    EXPECT_EQ(move.dy, 32768);
    EXPECT_EQ(rec.events[1].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_XDOWN));
    EXPECT_EQ(rec.events[1].mi.mouseData, 1u);
    EXPECT_EQ(rec.events[2].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_XUP));
    EXPECT_EQ(rec.events[2].mi.mouseData, 2u);
    EXPECT_EQ(rec.events[3].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_WHEEL));
    EXPECT_EQ(static_cast<std::int32_t>(rec.events[3].mi.mouseData), -120);
    EXPECT_EQ(rec.events[4].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_HWHEEL));
    EXPECT_EQ(rec.events[4].mi.mouseData, 30u);
    const auto& scan = rec.events[5].ki;
    EXPECT_EQ(rec.events[5].type, static_cast<DWORD>(INPUT_KEYBOARD));
    EXPECT_EQ(scan.wVk, 0);
    EXPECT_EQ(scan.wScan, 0x1E);
    EXPECT_EQ(scan.dwFlags, static_cast<DWORD>(KEYEVENTF_SCANCODE));
    const auto& vk = rec.events[6].ki;
    EXPECT_EQ(vk.wVk, VK_INSERT);
    EXPECT_EQ(vk.wScan, 0);
    EXPECT_EQ(vk.dwFlags, static_cast<DWORD>(KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP));
}

TEST(Inject, FailuresAreCountedAndLoggedOnTheCadence) {
    std::vector<std::string> lines;
    injector inj([](UINT, INPUT*, int) -> UINT { ::SetLastError(ERROR_ACCESS_DENIED); return 0; },
                 base::Logf([&](std::string_view m) { lines.emplace_back(m); }));
    for (int i = 0; i < 1200; ++i) inj.Button(1, i % 2 == 0);
    EXPECT_EQ(inj.failures(), 1200);
    std::vector<std::string> counts;
    for (const auto& l : lines) {
        ASSERT_EQ(l.rfind("SendInput gagal (", 0), 0u) << l;
        EXPECT_NE(l.find("kali): "), std::string::npos);
        EXPECT_NE(l.find(" — jendela admin/UAC tidak bisa dikendalikan kecuali Quorvane dijalankan sebagai "
                         "administrator"),
                  std::string::npos);
        counts.push_back(l.substr(17, l.find(' ', 17) - 17));
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "5", "500", "1000"}));
}

// ---- events as the system sees them, through low-level hooks ----

struct HookEvent {
    WPARAM message;
    DWORD flags;
    DWORD data;  // mouse data, or the virtual key for the keyboard
    DWORD scan;
    ULONG_PTR extra;
};

std::mutex hookMu;
std::condition_variable hookCv;
std::vector<HookEvent> hooked;

LRESULT CALLBACK mouseHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        if (wParam != WM_MOUSEMOVE || m->dwExtraInfo == kInjectTag) {
            std::lock_guard lock(hookMu);
            hooked.push_back({wParam, m->flags, m->mouseData, 0, m->dwExtraInfo});
            hookCv.notify_all();
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK keyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        std::lock_guard lock(hookMu);
        hooked.push_back({wParam, k->flags, k->vkCode, k->scanCode, k->dwExtraInfo});
        hookCv.notify_all();
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// A thread with a message loop that holds one low-level hook.
class HookThread {
public:
    explicit HookThread(int kind) {
        {
            std::lock_guard lock(hookMu);
            hooked.clear();
        }
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        t = std::thread([&, kind] {
            MSG msg;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
            HOOKPROC proc = kind == WH_MOUSE_LL ? mouseHook : keyboardHook;
            HHOOK h = ::SetWindowsHookExW(kind, proc, ::GetModuleHandleW(nullptr), 0);
            {
                std::lock_guard lock(m);
                id = ::GetCurrentThreadId();
                installed = h != nullptr;
                ready = true;
            }
            cv.notify_all();
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
            if (h) ::UnhookWindowsHookEx(h);
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready; });
    }
    ~HookThread() {
        ::PostThreadMessageW(id, WM_QUIT, 0, 0);
        t.join();
    }
    bool installed = false;

    // The first n events seen, waiting a generous bound for them.
    static std::vector<HookEvent> wait(std::size_t n) {
        std::unique_lock lock(hookMu);
        hookCv.wait_for(lock, 10s, [&] { return hooked.size() >= n; });
        return hooked;
    }

private:
    std::thread t;
    DWORD id = 0;
};

TEST(InjectHooked, MouseButtonsWheelsAndMovesAsTheSystemSeesThem) {
    HookThread hook(WH_MOUSE_LL);
    ASSERT_TRUE(hook.installed);
    injector inj;
    client::Desktop desk = inj.GetDesktop();
    inj.MoveTo(desk, 10, 20);
    for (std::uint8_t b = 1; b <= 5; ++b) {
        inj.Button(b, true);
        inj.Button(b, false);
    }
    inj.Wheel(-240, 120);
    std::vector<HookEvent> got = HookThread::wait(13);
    ASSERT_EQ(got.size(), 13u);
    struct Want {
        WPARAM message;
        DWORD data;
    };
    const Want expected[] = {
        {WM_MOUSEMOVE, 0},
        {WM_LBUTTONDOWN, 0}, {WM_LBUTTONUP, 0},
        {WM_RBUTTONDOWN, 0}, {WM_RBUTTONUP, 0},
        {WM_MBUTTONDOWN, 0}, {WM_MBUTTONUP, 0},
        {WM_XBUTTONDOWN, XBUTTON1 << 16}, {WM_XBUTTONUP, XBUTTON1 << 16},
        {WM_XBUTTONDOWN, XBUTTON2 << 16}, {WM_XBUTTONUP, XBUTTON2 << 16},
        {WM_MOUSEWHEEL, 120u << 16},
        {WM_MOUSEHWHEEL, static_cast<DWORD>(static_cast<WORD>(-240)) << 16},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].message, expected[i].message);
        EXPECT_EQ(got[i].data, expected[i].data);
        EXPECT_EQ(got[i].extra, kInjectTag);
        EXPECT_TRUE(got[i].flags & LLMHF_INJECTED);
    }
}

TEST(InjectHooked, KeysByScanCodeAndVirtualKey) {
    HookThread hook(WH_KEYBOARD_LL);
    ASSERT_TRUE(hook.installed);
    injector inj;
    inj.Key(client::ScanKey{0x1E, false, 0}, true);  // A, by scan code
    inj.Key(client::ScanKey{0x1E, false, 0}, false);
    inj.Key(client::ScanKey{0x48, true, 0}, true);   // up arrow: extended scan code
    inj.Key(client::ScanKey{0x48, true, 0}, false);
    inj.Key(client::ScanKey{0, false, VK_F13}, true);  // by virtual key
    inj.Key(client::ScanKey{0, false, VK_F13}, false);
    std::vector<HookEvent> got = HookThread::wait(6);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const bool down = i % 2 == 0;
        EXPECT_EQ(got[i].message, down ? WM_KEYDOWN : WM_KEYUP);
        EXPECT_EQ(got[i].extra, kInjectTag);
        EXPECT_TRUE(got[i].flags & LLKHF_INJECTED);
        EXPECT_EQ((got[i].flags & LLKHF_UP) != 0, !down);
    }
    EXPECT_EQ(got[0].scan, 0x1Eu);
    EXPECT_FALSE(got[0].flags & LLKHF_EXTENDED);
    EXPECT_EQ(got[2].scan, 0x48u);
    EXPECT_TRUE(got[2].flags & LLKHF_EXTENDED);
    EXPECT_EQ(got[4].data, static_cast<DWORD>(VK_F13));
    EXPECT_FALSE(got[4].flags & LLKHF_EXTENDED);
}

// No mouse hook here: while one is installed Wine stops moving the pointer.
TEST(InjectCursor, LandsOnThePixelAsked) {
    injector inj;
    client::Desktop desk = inj.GetDesktop();
    ASSERT_TRUE(desk.valid());
    EXPECT_EQ(desk.Bounds, (client::Rect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                                         ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                         ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)}));
    ASSERT_FALSE(desk.Monitors.empty());
    for (const auto& m : desk.Monitors) {
        EXPECT_GE(m.L, desk.Bounds.L);
        EXPECT_LE(m.R, desk.Bounds.R);
    }
    const client::Rect& b = desk.Bounds;
    const POINT targets[] = {{b.L, b.T}, {b.L + 100, b.T + 200}, {b.L + b.W() / 2, b.T + b.H() / 2},
                             {b.R - 1, b.B - 1}, {b.L + 1, b.B - 2}};
    for (const POINT& p : targets) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        inj.MoveTo(desk, p.x, p.y);
        POINT at{-1, -1};
        for (int i = 0; i < 200; ++i) {
            ::GetCursorPos(&at);
            if (at.x == p.x && at.y == p.y) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(at.x, p.x);
        EXPECT_EQ(at.y, p.y);
    }
}

}  // namespace
}  // namespace app
