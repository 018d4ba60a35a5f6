// sendinput_loop: the bare rate of SendInput on this display, for comparison
// with how fast quorvane.exe applies a burst of moves from the Mac.
//
//   sendinput_loop N     N absolute pointer moves, one SendInput call each, as
//                        the program's injector sends them; prints
//                        "sendinput N SECONDS"
//
// The pointer zig-zags along a row so that every call moves it to a new pixel.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr ULONG_PTR kTag = 0x51554F52;  // as the injector tags its events

// Pixel to the 0..65535 absolute range over the virtual desktop, rounded up.
LONG normalize(LONG v, LONG lo, LONG w) {
    if (w <= 0 || v <= lo) return 0;
    LONGLONG d = v - lo;
    if (d > w - 1) d = w - 1;
    const LONGLONG n = (d * 65536 + w - 1) / w;
    return static_cast<LONG>(n > 65535 ? 65535 : n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 10000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: sendinput_loop N\n");
        return 2;
    }
    const LONG left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const LONG width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);

    LARGE_INTEGER freq, t0, t1;
    ::QueryPerformanceFrequency(&freq);
    int failed = 0;
    ::QueryPerformanceCounter(&t0);
    for (int i = 0; i < count; ++i) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = normalize(left + 100 + (i % 2 == 0 ? 9 : 1) + i % 500, left, width);
        in.mi.dy = normalize(top + height / 2, top, height);
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
        in.mi.dwExtraInfo = kTag;
        if (::SendInput(1, &in, sizeof in) == 0) ++failed;
    }
    ::QueryPerformanceCounter(&t1);
    const double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
    std::printf("sendinput %d %.6f\n", count, seconds);
    if (failed > 0) std::fprintf(stderr, "%d calls failed\n", failed);
    return failed > 0 ? 1 : 0;
}
