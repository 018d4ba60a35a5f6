#include "app/layout.h"

namespace app {

ControlStyle controlStyle(ControlKind kind) {
    switch (kind) {
        // An "&" in a Mac's name is shown as written, not as a mnemonic.
        case ControlKind::Label: return {SS_NOPREFIX, 0};
        case ControlKind::ServerList:
            return {WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, WS_EX_CLIENTEDGE};
        case ControlKind::Button: return {WS_TABSTOP | BS_PUSHBUTTON, 0};
        case ControlKind::AddressEdit: return {WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case ControlKind::PinEdit: return {WS_TABSTOP | ES_NUMBER, WS_EX_CLIENTEDGE};
        case ControlKind::CheckBox: return {WS_TABSTOP | BS_AUTOCHECKBOX, 0};
    }
    return {0, 0};
}

}  // namespace app
