/*
 * Runs a TCP listener whose accept task wraps each connection and starts one task for it, which
 * runs the serve callback and then drops the connection. One mutex guards the stopped flag, the
 * live connections, the current connection and the task list; the condition variable only signals
 * stop. Stop sets the flag first, so acceptLoop and Spawn add nothing afterwards, then closes
 * everything, joins the accept task and then joins the remaining tasks.
 */
#include "tools/conn_server.h"

#include <algorithm>

#include "protocol/conn.h"

namespace tools {

ConnServer::~ConnServer() { Stop(); }

base::Result<void> ConnServer::Start(ConnServerOptions opt, Serve serve) {
    auto l = base::TcpListener::Listen(opt.host, opt.port);
    if (!l) return base::Fail(l.error());
    opt_ = std::move(opt);
    serve_ = std::move(serve);
    listener_ = std::move(*l);
    port_ = listener_.Port();
    acceptTask_ = std::jthread([this] { acceptLoop(); });
    return {};
}

void ConnServer::Stop() {
    // Copied under the lock and closed outside it, because Drop, run by each connection task,
    // takes the same lock.
    std::vector<std::shared_ptr<protocol::Conn>> conns;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
        conns = conns_;
    }
    cv_.notify_all();
    // Closing the listener makes a blocked Accept fail, so acceptLoop reaches WaitStopped and
    // returns.
    listener_.Close();
    for (auto& c : conns) c->Close();
    if (acceptTask_.joinable()) acceptTask_.join();
    // Once stopped_ is set no connection and no task is added, so these are all.
    std::vector<std::jthread> tasks;
    {
        std::lock_guard lock(mu_);
        tasks.swap(tasks_);
    }
    // Joined without the lock: the tasks take it on their way out.
    for (auto& t : tasks) t.join();
}

std::uint16_t ConnServer::Port() const { return port_; }

bool ConnServer::Spawn(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    tasks_.emplace_back(std::move(task));
    return true;
}

bool ConnServer::WaitStopped(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return stopped_; });
}

void ConnServer::acceptLoop() {
    for (;;) {
        auto s = listener_.Accept();
        if (!s) {
            // Stopped, or a failed accept (for example too many open files):
            // pause, then go on.
            if (WaitStopped(std::chrono::milliseconds(50))) return;
            continue;
        }
        auto c = protocol::NewConn(std::move(*s));
        c->WriteTimeout = opt_.writeTimeout;
        // Checked under the same lock that Stop sets the flag under, so a connection accepted
        // while Stop runs is closed here rather than missed by Stop's copy of conns_.
        std::lock_guard lock(mu_);
        if (stopped_) {
            c->Close();
            return;
        }
        conns_.push_back(c);
        if (opt_.currentOnAccept) current_ = c;
        // The task calls Drop itself once serve returns, so a finished connection leaves conns_
        // and stops being current without waiting for Stop.
        tasks_.emplace_back([this, c] {
            serve_(c);
            Drop(c);
        });
    }
}

void ConnServer::SetCurrent(const std::shared_ptr<protocol::Conn>& c) {
    std::lock_guard lock(mu_);
    current_ = c;
}

base::Result<std::shared_ptr<protocol::Conn>> ConnServer::Current() const {
    std::lock_guard lock(mu_);
    if (!current_) return base::Fail(kNoConn);
    return current_;
}

bool ConnServer::Connected() const { return Current().has_value(); }

base::Result<void> ConnServer::Send(const protocol::Message& m) {
    auto c = Current();
    if (!c) return base::Fail(c.error());
    return (*c)->Send(m);
}

void ConnServer::CloseConn() {
    if (auto c = Current()) (*c)->Close();
}

void ConnServer::Drop(const std::shared_ptr<protocol::Conn>& c) {
    c->Close();
    std::lock_guard lock(mu_);
    std::erase(conns_, c);
    if (current_ == c) current_.reset();
}

}  // namespace tools
