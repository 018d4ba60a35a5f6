#include "app/icon.h"

namespace app {

HICON makeIcon(int size, rgb color) {
    const iconImage icon = drawIcon(size, color);
    return CreateIcon(GetModuleHandleW(nullptr), icon.size, icon.size, 1, 32, icon.andMask.data(), icon.bgra.data());
}

}  // namespace app
