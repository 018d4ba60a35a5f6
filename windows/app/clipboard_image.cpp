// Clipboard images: read as "PNG" or as a bitmap, written as both, with a
// process-wide cache keyed by the clipboard sequence number.
#include <cstring>
#include <mutex>
#include <new>

#include "app/clipboard.h"
#include "app/dib.h"
#include "app/png.h"
#include "app/win32.h"
#include "base/log.h"

namespace app {
namespace {

using bytes = std::vector<std::uint8_t>;

inline constexpr base::ErrorKind kOddClipboardSize{"ukuran data clipboard tidak wajar"};
inline constexpr base::ErrorKind kClipboardTooLarge{"data clipboard terlalu besar untuk memori"};
constexpr SIZE_T kMaxClipboardBlock = 536870912;  // 512 MiB

struct imageCache {
    std::mutex mu;
    std::uint32_t seq = 0;
    bytes png;
};
imageCache& cache() {
    static imageCache c;
    return c;
}

struct rawImage {
    bytes data;
    bool isPNG = false;
};

base::Result<bytes> readGlobal(UINT format) {
    HANDLE data = GetClipboardData(format);
    if (data == nullptr) return base::Fail(lastError("GetClipboardData: "));
    const void* p = GlobalLock(data);
    if (p == nullptr) return base::Fail(lastError("GlobalLock: "));
    struct unlock {
        HANDLE h;
        ~unlock() { GlobalUnlock(h); }
    } unlockGuard{data};
    const SIZE_T size = GlobalSize(data);
    if (size == 0 || size > kMaxClipboardBlock) return base::Fail(kOddClipboardSize);
    const auto* b = static_cast<const std::uint8_t*>(p);
    // This runs on the window thread: an allocation failure must end here as
    // an error, never unwind into the window procedure.
    try {
        return bytes(b, b + size);
    } catch (const std::bad_alloc&) {
        base::ProcessLogf()("data clipboard (format %d, %d byte) tidak muat di memori, dilewati", format,
                            static_cast<std::uint64_t>(size));
        return base::Fail(kClipboardTooLarge);
    }
}

// The PNG cut to its end; nothing when it is not a PNG or the copy does not fit in memory.
bytes trimmedPNG(const bytes& b) {
    try {
        return trimPNG(b);
    } catch (const std::bad_alloc&) {
        base::ProcessLogf()("PNG clipboard (%d byte) tidak muat di memori, dilewati", static_cast<std::uint64_t>(b.size()));
        return {};
    }
}

base::Result<rawImage> clipGetImageRaw() {
    auto open = detail::OpenedClipboard::open();
    if (!open) return base::Fail(open.error());
    // Text wins over an image copied together with it.
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) return rawImage{};
    if (const UINT png = pngClipboardFormat(); png != 0 && IsClipboardFormatAvailable(png)) {
        if (auto b = readGlobal(png)) {
            if (bytes whole = trimmedPNG(*b); !whole.empty()) return rawImage{std::move(whole), true};
        }
    }
    for (UINT format : {UINT(CF_DIBV5), UINT(CF_DIB)}) {
        if (!IsClipboardFormatAvailable(format)) continue;
        auto b = readGlobal(format);
        if (!b) return base::Fail(b.error());
        return rawImage{std::move(*b), false};
    }
    return rawImage{};
}

base::Result<void> clipSetImage(std::span<const std::uint8_t> png, std::span<const std::uint8_t> dib) {
    auto dibBlock = detail::globalFromBytes(dib);
    if (!dibBlock) return base::Fail(dibBlock.error());
    auto pngBlock = detail::globalFromBytes(png);
    if (!pngBlock) return base::Fail(pngBlock.error());
    auto open = detail::OpenedClipboard::open();
    if (!open) return base::Fail(open.error());
    EmptyClipboard();
    if (SetClipboardData(CF_DIB, dibBlock->get()) == nullptr) {
        return base::Fail(lastError("SetClipboardData(DIB): "));
    }
    dibBlock->release();
    // The PNG entry is a bonus for programs that read it; its failure is not the caller's.
    if (const UINT id = pngClipboardFormat(); id != 0 && SetClipboardData(id, pngBlock->get()) != nullptr) {
        pngBlock->release();
    }
    return {};
}

}  // namespace

base::Result<std::vector<std::uint8_t>> winClipboard::GetImage() {
    const std::uint32_t seq = GetClipboardSequenceNumber();
    {
        std::lock_guard lock(cache().mu);
        if (seq != 0 && seq == cache().seq) return cache().png;
    }
    base::Result<rawImage> raw;
    if (auto ran = onUI([&] { raw = clipGetImageRaw(); }); !ran) return base::Fail(ran.error());
    if (!raw) return base::Fail(raw.error());

    bytes png;
    if (raw->isPNG) {
        png = std::move(raw->data);
    } else if (!raw->data.empty()) {
        auto encoded = encodeDIBToPNG(raw->data);  // dibToImage and encodePNG in one
        if (!encoded) return base::Fail(encoded.error());
        png = std::move(*encoded);
    }
    std::lock_guard lock(cache().mu);
    cache().seq = seq;
    cache().png = png;
    return png;
}

base::Result<void> winClipboard::SetImage(std::span<const std::uint8_t> png) {
    // decodePNG and imageToDIB in one, without the RGBA image between them.
    auto decoded = decodePNGToDIB(png);
    if (!decoded) return base::Fail(decoded.error());
    const bytes dib = std::move(*decoded);

    base::Result<void> written;
    if (auto ran = onUI([&] { written = clipSetImage(png, dib); }); !ran) return ran;
    if (written) {
        std::lock_guard lock(cache().mu);
        cache().seq = GetClipboardSequenceNumber();
        cache().png.assign(png.begin(), png.end());
    }
    return written;
}

}  // namespace app
