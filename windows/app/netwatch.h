// Tells when this machine's IP addresses change, so that a connection that
// went with an address is not left to time out.
#pragma once

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <functional>

namespace app {

// Watches the machine's unicast addresses from construction to destruction.
// `changed` runs on a thread of the system's, once per address added
// (deleted false) or removed (deleted true); loopback addresses and changes of
// an address's parameters are left out. It must not block.
class addressWatch {
public:
    explicit addressWatch(std::function<void(bool deleted)> changed);
    ~addressWatch();  // returns after any call of `changed` under way
    addressWatch(const addressWatch&) = delete;
    addressWatch& operator=(const addressWatch&) = delete;

    // False when the system offers no notification; the program then relies
    // on the read deadline alone.
    bool watching() const { return handle_ != nullptr; }

private:
    static void WINAPI onChange(PVOID self, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type);

    std::function<void(bool)> changed_;
    HANDLE handle_ = nullptr;
};

}  // namespace app
