// How the runner reaches the server. One object dials both connections, so a
// test that points them elsewhere replaces this and nothing else.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"

namespace client {

class Dialer {
public:
    virtual ~Dialer() = default;
    // The control connection of `server` ("host:port").
    virtual base::Result<base::TcpStream> DialControl(const base::Context& ctx, std::string_view server,
                                                      std::chrono::milliseconds timeout) = 0;
    // The image link of `server`: its control port + 2.
    virtual base::Result<base::TcpStream> DialImageLink(const base::Context& ctx, std::string_view server,
                                                        std::chrono::milliseconds timeout) = 0;
};

// The network as addressed: the server itself, and its image link at the port + 2.
class NetDialer final : public Dialer {
public:
    base::Result<base::TcpStream> DialControl(const base::Context& ctx, std::string_view server,
                                              std::chrono::milliseconds timeout) override;
    base::Result<base::TcpStream> DialImageLink(const base::Context& ctx, std::string_view server,
                                                std::chrono::milliseconds timeout) override;

    // The one the host gets when it names none.
    static Dialer& Default();
};

}  // namespace client
