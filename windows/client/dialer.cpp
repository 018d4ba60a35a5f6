/*
 * NetDialer dials the control connection straight to the given server address and the image link
 * to the address filePortAddr derives from it. Default hands out one shared instance.
 */
#include "client/dialer.h"

#include "client/image.h"

namespace client {

base::Result<base::TcpStream> NetDialer::DialControl(const base::Context& ctx, std::string_view server,
                                                     std::chrono::milliseconds timeout) {
    return base::TcpStream::Dial(ctx, server, timeout);
}

base::Result<base::TcpStream> NetDialer::DialImageLink(const base::Context& ctx, std::string_view server,
                                                       std::chrono::milliseconds timeout) {
    // If the address cannot be derived, its error is returned and nothing is dialed.
    auto addr = filePortAddr(server);
    if (!addr) return base::Fail(addr.error());
    return base::TcpStream::Dial(ctx, *addr, timeout);
}

Dialer& NetDialer::Default() {
    // Built once on the first call, with thread-safe initialisation, and kept until the program
    // exits.
    static NetDialer dialer;
    return dialer;
}

}  // namespace client
