#include "tools/image_peer.h"

#include <algorithm>

#include "protocol/conn.h"
#include "protocol/format.h"

namespace tools {

namespace {
constexpr std::uint64_t kMaxImage = 64ull * 1024 * 1024;
}

ImagePeer::ImagePeer(ImagePeerOptions opt) : opt_(std::move(opt)) {}

base::Result<std::unique_ptr<ImagePeer>> ImagePeer::Start(ImagePeerOptions opt) {
    std::unique_ptr<ImagePeer> p(new ImagePeer(std::move(opt)));
    auto l = base::TcpListener::Listen(p->opt_.host, p->opt_.port);
    if (!l) return base::Fail(l.error());
    p->listener_ = std::move(*l);
    p->port_ = p->listener_.Port();
    p->acceptTask_ = std::jthread([raw = p.get()] { raw->acceptLoop(); });
    return p;
}

ImagePeer::~ImagePeer() { Stop(); }

void ImagePeer::Stop() {
    std::vector<std::jthread> tasks;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
        listener_.Close();
        for (auto& c : conns_) c->Close();
        tasks = std::move(tasks_);
    }
    if (acceptTask_.joinable()) acceptTask_.join();
    for (auto& t : tasks) t.join();
    std::lock_guard lock(mu_);
    conns_.clear();
    current_.reset();
}

std::uint16_t ImagePeer::Port() const { return port_; }
std::string ImagePeer::Addr() const { return base::JoinHostPort(opt_.host, port_); }

void ImagePeer::SetSilent(bool on) {
    std::lock_guard lock(mu_);
    silent_ = on;
}

void ImagePeer::SetReject(bool on) {
    std::lock_guard lock(mu_);
    reject_ = on;
}

void ImagePeer::acceptLoop() {
    for (;;) {
        auto s = listener_.Accept();
        if (!s) return;
        auto c = protocol::NewConn(std::move(*s));
        c->WriteTimeout = std::chrono::seconds(30);
        std::lock_guard lock(mu_);
        if (stopped_) {
            c->Close();
            return;
        }
        ++rec_.accepted;
        conns_.push_back(c);
        tasks_.emplace_back([this, c] { serve(c); });
        cv_.notify_all();
    }
}

void ImagePeer::serve(std::shared_ptr<protocol::Conn> c) {
    auto first = c->Recv();
    if (!first) {
        c->Close();
        return;
    }
    const auto* auth = std::get_if<protocol::FAuth>(&*first);
    bool silent, reject;
    {
        std::lock_guard lock(mu_);
        if (auth) rec_.auths.push_back(*auth);
        silent = silent_;
        reject = reject_;
        cv_.notify_all();
    }
    if (!auth) {
        if (opt_.logf) opt_.logf("image peer: pesan pertama bukan FAuth: %s", protocol::Describe(*first));
        c->Close();
        return;
    }
    if (silent) {
        while (c->Recv()) {
        }
        c->Close();
        return;
    }
    const bool known = !opt_.keyCheck || opt_.keyCheck(auth->DeviceID, auth->PairKey);
    if (reject || !known) {
        (void)c->Send(protocol::Reject{opt_.rejectReason});
        {
            std::lock_guard lock(mu_);
            ++rec_.rejected;
            cv_.notify_all();
        }
        c->Close();
        return;
    }
    {
        // Current before FAuthOK leaves: the client may act at once.
        std::lock_guard lock(mu_);
        current_ = c;
        inImage_ = false;
        inData_.clear();
    }
    if (!c->Send(protocol::FAuthOK{})) {
        c->Close();
        return;
    }
    {
        std::lock_guard lock(mu_);
        ++rec_.authOK;
        cv_.notify_all();
    }
    for (;;) {
        auto m = c->Recv();
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            break;
        }
        record(std::move(*m));
    }
    c->Close();
    std::lock_guard lock(mu_);
    ++rec_.closed;
    if (current_ == c) current_.reset();
    cv_.notify_all();
}

void ImagePeer::record(protocol::Message m) {
    std::lock_guard lock(mu_);
    if (auto* b = std::get_if<protocol::ImgBegin>(&m)) {
        inImage_ = b->Size >= 1 && b->Size <= kMaxImage && b->Mime == "image/png";
        inId_ = b->ID;
        inSize_ = b->Size;
        inData_.clear();
        if (inImage_) inData_.reserve(static_cast<std::size_t>(b->Size));
    } else if (auto* d = std::get_if<protocol::ImgData>(&m)) {
        rec_.dataSizes.push_back(d->Data.size());
        if (inImage_) {
            if (inData_.size() + d->Data.size() > inSize_) {
                inImage_ = false;
                inData_.clear();
            } else {
                inData_.insert(inData_.end(), d->Data.begin(), d->Data.end());
            }
        }
        d->Data.clear();
        d->Data.shrink_to_fit();
    } else if (auto* e = std::get_if<protocol::ImgEnd>(&m)) {
        if (inImage_ && e->ID == inId_ && inData_.size() == inSize_) {
            ++rec_.imageCount;
            if (!opt_.keepImages) rec_.images.clear();
            rec_.images.push_back(std::move(inData_));
        }
        inImage_ = false;
        inData_ = {};
    } else if (auto* f = std::get_if<protocol::FCancel>(&m)) {
        rec_.cancels.push_back(*f);
    }
    rec_.received.push_back(std::move(m));
    cv_.notify_all();
}

std::shared_ptr<protocol::Conn> ImagePeer::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

bool ImagePeer::Connected() const { return current() != nullptr; }

base::Result<void> ImagePeer::Send(const protocol::Message& m) {
    auto c = current();
    if (!c) return base::Fail(base::Error("image peer: tidak ada koneksi"));
    return c->Send(m);
}

base::Result<void> ImagePeer::SendImage(std::span<const std::uint8_t> png, ImageFault fault, std::uint32_t id,
                                        std::size_t chunk) {
    auto c = current();
    if (!c) return base::Fail(base::Error("image peer: tidak ada koneksi"));
    if (id == 0) {
        std::lock_guard lock(mu_);
        id = nextId_;
        nextId_ += 2;
    }
    if (chunk == 0) chunk = 256 * 1024;
    protocol::ImgBegin begin{id, png.size(), "image/png"};
    switch (fault) {
        case ImageFault::WrongMime: begin.Mime = "image/jpeg"; break;
        case ImageFault::ZeroSize: begin.Size = 0; break;
        case ImageFault::TooLarge: begin.Size = kMaxImage + 1; break;
        case ImageFault::ExtraData: begin.Size = png.size() - 1; break;
        case ImageFault::ShortData: begin.Size = png.size() + 1; break;
        default: break;
    }
    if (auto r = c->Send(begin); !r) return r;
    protocol::ImgData piece;
    for (std::size_t off = 0; off < png.size(); off += chunk) {
        const auto part = png.subspan(off, std::min(chunk, png.size() - off));
        piece.Data.assign(part.begin(), part.end());
        if (auto r = c->Send(piece); !r) return r;
    }
    return c->Send(protocol::ImgEnd{fault == ImageFault::WrongEndId ? id + 2 : id});
}

base::Result<void> ImagePeer::OfferFile(std::uint32_t id, std::string label) {
    return Send(protocol::FBegin{id, 1, 1234, std::move(label)});
}

void ImagePeer::CloseConn() {
    auto c = current();
    if (c) c->Close();
}

ImagePeerRecord ImagePeer::Snapshot() const {
    std::lock_guard lock(mu_);
    return rec_;
}

bool ImagePeer::WaitFor(const std::function<bool(const ImagePeerRecord&)>& pred,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(rec_); });
}

}  // namespace tools
