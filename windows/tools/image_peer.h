// The stand-in Mac server's image link: listens (the real server uses its
// control port + 2), checks FAuth against a key check, answers FAuthOK or
// Reject, sends and receives PNG images and offers files. It records what it
// receives and can misbehave on request, so tests can show each rule of the
// client's reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/net.h"
#include "protocol/protocol.h"
#include "tools/conn_server.h"
#include "tools/recorded.h"

namespace tools {

struct ImagePeerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free one
    // Accepts FAuth when it returns true; empty accepts every device and key.
    std::function<bool(std::string_view deviceId, std::string_view key)> keyCheck;
    std::string rejectReason = "pairing";  // Reject sent for an unknown key
    bool keepImages = true;                // false: count received images, keep only the last
    base::Logf logf;
};

// What the peer has seen.
struct ImagePeerRecord {
    int accepted = 0;                          // connections accepted
    int authOK = 0;                            // FAuthOK sent
    int rejected = 0;                          // Reject sent
    int closed = 0;                            // authenticated connections that ended
    std::vector<protocol::FAuth> auths;        // every FAuth received
    // Every message after FAuth, in order. ImgData is kept without its bytes
    // (their count is in dataSizes) so that large images stay cheap.
    std::vector<protocol::Message> received;
    std::vector<std::size_t> dataSizes;        // size of every ImgData, in order
    std::vector<std::vector<std::uint8_t>> images;  // complete, well-formed images
    int imageCount = 0;                        // complete images, also when not kept
    std::vector<protocol::FCancel> cancels;    // FCancel received

    template <class M>
    std::vector<M> All() const {
        std::vector<M> out;
        for (const auto& m : received)
            if (const M* p = std::get_if<M>(&m)) out.push_back(*p);
        return out;
    }
};

// How SendImage breaks the rules.
enum class ImageFault {
    None,
    WrongMime,     // ImgBegin says "image/jpeg"
    ZeroSize,      // ImgBegin says Size 0, the data follows anyway
    TooLarge,      // ImgBegin says 64 MiB + 1, the data follows anyway
    ExtraData,     // announces one byte less than it sends
    ShortData,     // announces one byte more than it sends
    WrongEndId,    // ImgEnd carries another id
};

class ImagePeer {
public:
    static base::Result<std::unique_ptr<ImagePeer>> Start(ImagePeerOptions opt);
    ~ImagePeer();  // Stop()
    ImagePeer(const ImagePeer&) = delete;
    ImagePeer& operator=(const ImagePeer&) = delete;

    // Closes the listener and every connection and joins every task. Idempotent.
    void Stop();

    std::uint16_t Port() const;
    std::string Addr() const;  // "host:port"

    // ---- behaviour (takes effect at the next FAuth) ----
    void SetSilent(bool on);  // read FAuth and never answer
    void SetReject(bool on);  // refuse every FAuth, whatever the key

    // ---- the current authenticated connection ----
    bool Connected() const;
    base::Result<void> Send(const protocol::Message& m);
    // Sends `png` as ImgBegin, ImgData pieces of `chunk` bytes and ImgEnd under
    // `id` (0: a fresh odd id), broken as `fault` says.
    base::Result<void> SendImage(std::span<const std::uint8_t> png, ImageFault fault = ImageFault::None,
                                 std::uint32_t id = 0, std::size_t chunk = 256 * 1024);
    // Offers a file transfer; the client must answer with FCancel.
    base::Result<void> OfferFile(std::uint32_t id, std::string label = "berkas.zip");
    // Closes the current connection (the client sees the stream end).
    void CloseConn();

    // ---- records ----
    ImagePeerRecord Snapshot() const;
    bool WaitFor(const std::function<bool(const ImagePeerRecord&)>& pred, std::chrono::milliseconds timeout) const;

private:
    explicit ImagePeer(ImagePeerOptions opt);
    void serve(const std::shared_ptr<protocol::Conn>& c);
    void record(protocol::Message m);

    ImagePeerOptions opt_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> reject_{false};
    std::atomic<std::uint32_t> nextId_{1};
    // The peer's assembly of the image being received; touched only inside
    // rec_.Update, so under the record's lock.
    bool inImage_ = false;
    std::uint32_t inId_ = 0;
    std::uint64_t inSize_ = 0;
    std::vector<std::uint8_t> inData_;

    Recorded<ImagePeerRecord> rec_;
    ConnServer server_;  // last, so its tasks end before the members they use
};

}  // namespace tools
