/*
 * Registers a system callback for unicast address changes when constructed and cancels it when
 * destroyed. onChange narrows the system's notifications to additions and deletions of
 * non-loopback addresses and passes each one to the stored function, using the object itself as
 * the callback's context.
 */
#include "app/netwatch.h"

#include <ws2tcpip.h>

#include "base/log.h"
#include "base/winapi.h"

namespace app {
namespace {

// True for any IPv4 address whose first byte is 127 and for the IPv6 loopback; other families
// never count.
bool isLoopback(const SOCKADDR_INET& a) {
    if (a.si_family == AF_INET) return a.Ipv4.sin_addr.S_un.S_un_b.s_b1 == 127;
    if (a.si_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&a.Ipv6.sin6_addr);
    return false;
}

}  // namespace

addressWatch::addressWatch(std::function<void(bool deleted)> changed) : changed_(std::move(changed)) {
    // No first call for the addresses there are now: only changes count.
    const DWORD rc = ::NotifyUnicastIpAddressChange(AF_UNSPEC, onChange, this, FALSE, &handle_);
    // On failure the handle is reset to null, so watching() reports false and the destructor
    // cancels nothing.
    if (rc != NO_ERROR) {
        handle_ = nullptr;
        base::ProcessLogf()("NotifyUnicastIpAddressChange: %v", base::SystemMessage(rc));
    }
}

addressWatch::~addressWatch() {
    if (handle_ != nullptr) ::CancelMibChangeNotify2(handle_);
}

void WINAPI addressWatch::onChange(PVOID self, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type) {
    if (type != MibAddInstance && type != MibDeleteInstance) return;
    // A null row is not filtered out and still counts as a change.
    if (row != nullptr && isLoopback(row->Address)) return;
    // The object was passed as the context at registration, so it must outlive the registration,
    // which the destructor's cancel ends.
    static_cast<addressWatch*>(self)->changed_(type == MibDeleteInstance);
}

}  // namespace app
