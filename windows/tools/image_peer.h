// The stand-in Mac server's image link: listens (the real server uses its
// control port + 2), checks FAuth against a key check, answers FAuthOK or
// Reject, sends and receives PNG images and offers files. It records what it
// receives and can misbehave on request, so tests can show each rule of the
// client's reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/net.h"
#include "protocol/protocol.h"

namespace protocol {
class Conn;
}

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
    void acceptLoop();
    void serve(std::shared_ptr<protocol::Conn> c);
    void record(protocol::Message m);
    std::shared_ptr<protocol::Conn> current() const;

    ImagePeerOptions opt_;
    base::TcpListener listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    ImagePeerRecord rec_;
    bool silent_ = false;
    bool reject_ = false;
    bool stopped_ = false;
    std::uint32_t nextId_ = 1;
    std::shared_ptr<protocol::Conn> current_;
    std::vector<std::shared_ptr<protocol::Conn>> conns_;
    // The peer's assembly of the image being received.
    bool inImage_ = false;
    std::uint32_t inId_ = 0;
    std::uint64_t inSize_ = 0;
    std::vector<std::uint8_t> inData_;

    std::vector<std::jthread> tasks_;  // connection tasks, guarded by mu_
    std::jthread acceptTask_;
};

}  // namespace tools
