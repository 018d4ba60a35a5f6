// HID keyboard usages to Windows keys (set-1 scan codes or virtual keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace client {

struct ScanKey {
    std::uint16_t Scan = 0;  // set-1 make code without E0; 0 when VK is used
    bool Ext = false;        // extended key (E0 prefix)
    std::uint16_t VK = 0;    // virtual-key code; 0 when Scan is used
    // Exactly one of Scan and VK is set, and Ext only goes with Scan.
    constexpr bool Valid() const { return (Scan != 0) != (VK != 0) && (!Ext || Scan != 0); }
    friend bool operator==(const ScanKey&, const ScanKey&) = default;
};

// The ScanKey for a usage, or nullopt when the usage is not in the table.
std::optional<ScanKey> MapKey(std::uint16_t usage);
// Left Ctrl <-> left Command and right Ctrl <-> right Command; others unchanged.
std::uint16_t SwapCmdCtrl(std::uint16_t usage);
// Number of usages in the table.
std::size_t KeyTableSize();

}  // namespace client
