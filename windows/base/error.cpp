/*
 * Implements Error as a shared pointer to one immutable Link that holds the kind, message, code,
 * detail and cause. Copies of an Error share the link. Wrapping adds a new link in front of the
 * old chain, and the accessors, Find and Is read from the front link down.
 */
#include "base/error.h"

namespace base {

// Never changed after construction, so every Error that points to it can share it freely.
struct Error::Link {
    const ErrorKind* kind = nullptr;
    std::string message;
    std::int64_t code = 0;
    std::string detail;
    std::shared_ptr<const Error> cause;
};

// Every constructor sets a link, which lets the accessors dereference link_ without a null check.
Error::Error(std::shared_ptr<const Link> link) : link_(std::move(link)) {}

Error::Error(std::string message)
    : link_(std::make_shared<Link>(Link{nullptr, std::move(message), 0, {}, nullptr})) {}

// The message is copied from the kind's text, and the code stays 0.
Error::Error(const ErrorKind& kind)
    : link_(std::make_shared<Link>(Link{&kind, std::string(kind.message), 0, {}, nullptr})) {}

Error::Error(const ErrorKind& kind, std::string message, std::int64_t code, std::string detail)
    : link_(std::make_shared<Link>(Link{&kind, std::move(message), code, std::move(detail), nullptr})) {}

// The new link has no kind, a code of 0 and an empty detail, so Kind() and Code() on the result
// describe only this link and never the cause.
Error Error::Wrap(Error cause, std::string message) {
    return Error(std::make_shared<Link>(
        Link{nullptr, std::move(message), 0, {}, std::make_shared<const Error>(std::move(cause))}));
}

Error Error::Wrap(const ErrorKind& kind, Error cause, std::string message) {
    return Error(std::make_shared<Link>(
        Link{&kind, std::move(message), 0, {}, std::make_shared<const Error>(std::move(cause))}));
}

const std::string& Error::Message() const { return link_->message; }
const ErrorKind* Error::Kind() const { return link_->kind; }
std::int64_t Error::Code() const { return link_->code; }
const std::string& Error::Detail() const { return link_->detail; }
const Error* Error::Cause() const { return link_->cause.get(); }

// Kinds are compared by address, so two ErrorKinds with the same text never match. For example,
// with outer (kind kSample) wrapping refused (kConnRefused), Find(kConnRefused) skips outer and
// returns refused.
const Error* Error::Find(const ErrorKind& kind) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
        if (e->Kind() == &kind) return e;
    }
    return nullptr;
}

bool Error::Is(const ErrorKind& kind) const { return Find(kind) != nullptr; }

}  // namespace base
