#include "app/icon.h"

namespace app {

OwnedIcon makeIcon(int size, rgb color) {
    const IconImage icon = drawIcon(size, color);
    return OwnedIcon(::CreateIcon(::GetModuleHandleW(nullptr), icon.size, icon.size, 1, 32, icon.andMask.data(),
                                  icon.bgra.data()));
}

}  // namespace app
