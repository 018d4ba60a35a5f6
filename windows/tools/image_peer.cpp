/*
 * Serves the image link: each connection must open with FAuth, and is then left unanswered,
 * rejected or accepted according to the silent and reject switches and the key check. After
 * FAuthOK it becomes the current connection, and its later messages go to record, which
 * reassembles incoming PNG images in the in* fields (touched only inside rec_.Update) and appends
 * every message to the record that Snapshot and WaitFor read. SendImage pushes an image the other
 * way and can break one rule of the announced size, type or closing id.
 */
#include "tools/image_peer.h"

#include <algorithm>

#include "protocol/conn.h"
#include "protocol/format.h"

namespace tools {

ImagePeer::ImagePeer(ImagePeerOptions opt) : opt_(std::move(opt)) {}

base::Result<std::unique_ptr<ImagePeer>> ImagePeer::Start(ImagePeerOptions opt) {
    std::unique_ptr<ImagePeer> p(new ImagePeer(std::move(opt)));
    // The raw pointer stays valid because server_ belongs to the same object and the destructor
    // stops it, joining every serve task, first.
    auto serve = [raw = p.get()](const std::shared_ptr<protocol::Conn>& c) { raw->serve(c); };
    // Uses a 30 s write timeout instead of the 4 s default; a connection here becomes current only
    // after FAuthOK, not on accept.
    ConnServerOptions server{.host = p->opt_.host, .port = p->opt_.port, .writeTimeout = std::chrono::seconds(30)};
    if (auto r = p->server_.Start(std::move(server), serve); !r) return base::Fail(r.error());
    return p;
}

ImagePeer::~ImagePeer() { Stop(); }

void ImagePeer::Stop() { server_.Stop(); }

std::uint16_t ImagePeer::Port() const { return server_.Port(); }
std::string ImagePeer::Addr() const { return base::JoinHostPort(opt_.host, server_.Port()); }

void ImagePeer::SetSilent(bool on) { silent_ = on; }
void ImagePeer::SetReject(bool on) { reject_ = on; }

void ImagePeer::serve(const std::shared_ptr<protocol::Conn>& c) {
    rec_.Update([](ImagePeerRecord& r) { ++r.accepted; });
    auto first = c->Recv();
    if (!first) return;
    const auto* auth = std::get_if<protocol::FAuth>(&*first);
    // Read before the FAuth shows in the record, so a knob set after seeing it
    // applies to the next one.
    const bool silent = silent_, reject = reject_;
    if (!auth) {
        if (opt_.logf) opt_.logf("image peer: pesan pertama bukan FAuth: %s", protocol::Describe(*first));
        return;
    }
    rec_.Update([&](ImagePeerRecord& r) { r.auths.push_back(*auth); });
    if (silent) {
        // Drains and discards everything until the client closes or the server stops, never
        // answering.
        while (c->Recv()) {
        }
        return;
    }
    const bool known = !opt_.keyCheck || opt_.keyCheck(auth->DeviceID, auth->PairKey);
    if (reject || !known) {
        (void)c->Send(protocol::Reject{opt_.rejectReason});
        rec_.Update([](ImagePeerRecord& r) { ++r.rejected; });
        return;
    }
    // Current before FAuthOK leaves: the client may act at once.
    server_.SetCurrent(c);
    // Clears any half-assembled image left by an earlier connection, under the record's lock like
    // record's own writes.
    rec_.Update([this](ImagePeerRecord&) {
        inImage_ = false;
        inData_.clear();
    });
    if (!c->Send(protocol::FAuthOK{})) return;
    rec_.Update([](ImagePeerRecord& r) { ++r.authOK; });
    for (;;) {
        auto m = c->Recv();
        if (!m) {
            // A message of unknown type is skipped without ending the connection; any other
            // receive error ends it.
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            break;
        }
        record(std::move(*m));
    }
    server_.Drop(c);
    rec_.Update([](ImagePeerRecord& r) { ++r.closed; });
}

void ImagePeer::record(protocol::Message m) {
    rec_.Update([&](ImagePeerRecord& rec) {
        if (auto* b = std::get_if<protocol::ImgBegin>(&m)) {
            // Assembly happens only when the announced size is between 1 and kMaxLinkImageBytes
            // and the type is image/png; otherwise the data is still counted in dataSizes but not
            // kept.
            inImage_ = b->Size >= 1 && b->Size <= protocol::kMaxLinkImageBytes && b->Mime == "image/png";
            inId_ = b->ID;
            inSize_ = b->Size;
            inData_.clear();
            if (inImage_) inData_.reserve(static_cast<std::size_t>(b->Size));
        } else if (auto* d = std::get_if<protocol::ImgData>(&m)) {
            rec.dataSizes.push_back(d->Data.size());
            if (inImage_) {
                // More bytes than announced abandon the image: with Size 10, pieces of 6 and 6
                // drop it at the second piece.
                if (inData_.size() + d->Data.size() > inSize_) {
                    inImage_ = false;
                    inData_.clear();
                } else {
                    inData_.insert(inData_.end(), d->Data.begin(), d->Data.end());
                }
            }
            // The bytes are freed before the message is stored, so received keeps only an empty
            // ImgData; its size is already in dataSizes.
            d->Data.clear();
            d->Data.shrink_to_fit();
        } else if (auto* e = std::get_if<protocol::ImgEnd>(&m)) {
            // Counted only when the end id matches the begin id and exactly the announced count
            // arrived; 9 of 10 bytes is discarded here.
            if (inImage_ && e->ID == inId_ && inData_.size() == inSize_) {
                ++rec.imageCount;
                if (!opt_.keepImages) rec.images.clear();
                rec.images.push_back(std::move(inData_));
            }
            // Every ImgEnd, matching or not, ends the assembly.
            inImage_ = false;
            inData_ = {};
        } else if (auto* f = std::get_if<protocol::FCancel>(&m)) {
            rec.cancels.push_back(*f);
        }
        rec.received.push_back(std::move(m));
    });
}

bool ImagePeer::Connected() const { return server_.Connected(); }

base::Result<void> ImagePeer::Send(const protocol::Message& m) { return server_.Send(m); }

base::Result<void> ImagePeer::SendImage(std::span<const std::uint8_t> png, ImageFault fault, std::uint32_t id,
                                        std::size_t chunk) {
    auto current = server_.Current();
    if (!current) return base::Fail(current.error());
    const auto& c = *current;
    // Ids step by 2 from 1, so generated ids are odd: 1, 3, 5 and so on.
    if (id == 0) id = nextId_.fetch_add(2);
    if (chunk == 0) chunk = 256 * 1024;
    protocol::ImgBegin begin{id, png.size(), "image/png"};
    switch (fault) {
        case ImageFault::WrongMime: begin.Mime = "image/jpeg"; break;
        case ImageFault::ZeroSize: begin.Size = 0; break;
        case ImageFault::TooLarge: begin.Size = protocol::kMaxLinkImageBytes + 1; break;
        case ImageFault::ExtraData: begin.Size = png.size() - 1; break;
        case ImageFault::ShortData: begin.Size = png.size() + 1; break;
        default: break;
    }
    if (auto r = c->Send(begin); !r) return r;
    protocol::ImgData piece;
    // Example: a 600 KiB png with the 256 KiB default goes out as pieces of 256, 256 and 88 KiB;
    // an empty png sends no ImgData at all.
    for (std::size_t off = 0; off < png.size(); off += chunk) {
        const auto part = png.subspan(off, std::min(chunk, png.size() - off));
        piece.Data.assign(part.begin(), part.end());
        if (auto r = c->Send(piece); !r) return r;
    }
    // WrongEndId closes with id + 2, so the end does not match the begin.
    return c->Send(protocol::ImgEnd{fault == ImageFault::WrongEndId ? id + 2 : id});
}

base::Result<void> ImagePeer::OfferFile(std::uint32_t id, std::string label) {
    return Send(protocol::FBegin{id, 1, 1234, std::move(label)});
}

void ImagePeer::CloseConn() { server_.CloseConn(); }

ImagePeerRecord ImagePeer::Snapshot() const { return rec_.Snapshot(); }

bool ImagePeer::WaitFor(const std::function<bool(const ImagePeerRecord&)>& pred,
                        std::chrono::milliseconds timeout) const {
    return rec_.WaitFor(pred, timeout);
}

}  // namespace tools
