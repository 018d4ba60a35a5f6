#include "app/inject.h"

#include <mutex>

#include "app/win32.h"
#include "base/winapi.h"

namespace app {
namespace {

static_assert(sizeof(INPUT) == 40, "SendInput is called with the 64-bit INPUT size");

// EnumDisplayMonitors fills this list through its callback; one enumeration at a time.
std::mutex monitorsMu;
std::vector<client::Rect> monitorList;

BOOL CALLBACK monitorCallback(HMONITOR, HDC, LPRECT r, LPARAM) {
    monitorList.push_back(client::Rect{r->left, r->top, r->right, r->bottom});
    return TRUE;
}

}  // namespace

std::vector<client::Rect> enumMonitors() {
    std::lock_guard lock(monitorsMu);
    monitorList.clear();
    // A failure leaves the list empty; the geometry then falls back to the bounds.
    ::EnumDisplayMonitors(nullptr, nullptr, monitorCallback, 0);
    std::vector<client::Rect> out;
    out.swap(monitorList);
    return out;
}

injector::injector()
    : injector([](UINT n, INPUT* ev, int size) { return ::SendInput(n, ev, size); }, base::ProcessLogf()) {}

injector::injector(SendFn send, base::Logf logf) : send_(std::move(send)), logf_(std::move(logf)) {}

client::Desktop injector::GetDesktop() {
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    client::Desktop d;
    d.Bounds = client::Rect{x, y, x + w, y + h};
    d.Monitors = enumMonitors();
    return d;
}

void injector::MoveTo(const client::Desktop& desk, std::int32_t x, std::int32_t y) {
    const client::AbsPoint p = desk.Normalize(x, y);
    mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE, p.nx, p.ny, 0);
}

void injector::Button(std::uint8_t button, bool down) {
    switch (button) {
        case 1: mouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, 0, 0); break;
        case 2: mouse(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0, 0, 0); break;
        case 3: mouse(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP, 0, 0, 0); break;
        case 4: mouse(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, 0, 0, XBUTTON1); break;
        case 5: mouse(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, 0, 0, XBUTTON2); break;
        default: break;  // no such button on Windows
    }
}

void injector::Wheel(std::int16_t dx, std::int16_t dy) {
    // The amounts travel as signed values in the unsigned mouse-data field.
    if (dy != 0) mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(static_cast<std::int32_t>(dy)));
    if (dx != 0) mouse(MOUSEEVENTF_HWHEEL, 0, 0, static_cast<DWORD>(static_cast<std::int32_t>(dx)));
}

void injector::Key(client::ScanKey key, bool down) {
    INPUT ev{};
    ev.type = INPUT_KEYBOARD;
    if (key.VK != 0) {
        ev.ki.wVk = key.VK;
    } else {
        ev.ki.wScan = key.Scan;
        ev.ki.dwFlags = KEYEVENTF_SCANCODE;
    }
    if (key.Ext) ev.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    if (!down) ev.ki.dwFlags |= KEYEVENTF_KEYUP;
    ev.ki.dwExtraInfo = kInjectTag;
    sendInput(ev);
}

void injector::mouse(DWORD flags, std::int32_t dx, std::int32_t dy, DWORD data) {
    INPUT ev{};
    ev.type = INPUT_MOUSE;
    ev.mi.dx = dx;
    ev.mi.dy = dy;
    ev.mi.mouseData = data;
    ev.mi.dwFlags = flags;
    ev.mi.dwExtraInfo = kInjectTag;
    sendInput(ev);
}

void injector::sendInput(INPUT& event) {
    if (send_(1, &event, static_cast<int>(sizeof(INPUT))) != 0) return;
    const DWORD code = ::GetLastError();
    const std::int32_t n = fails_.fetch_add(1) + 1;
    if (logSendFailure(n) && logf_) {
        logf_("SendInput gagal (%d kali): %v — jendela admin/UAC tidak bisa dikendalikan kecuali Quorvane "
             "dijalankan sebagai administrator",
             n, base::SystemMessage(code));
    }
}

}  // namespace app
