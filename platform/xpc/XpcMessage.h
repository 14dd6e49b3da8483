#pragma once

#include "platform/xpc/NSError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace lv::xpc {

// Largest BSON document of one frame.
inline constexpr uint32_t maxFrameSize = 64u * 1024 * 1024;
// Nesting allowed inside a message's arguments.
inline constexpr int maxNestingDepth = 64;

// One message on a connection. On the wire a frame is a big-endian u32 length and
// one BSON document: calls {k:"call", id, sel, args, reply}, replies
// {k:"reply", id, args}, refusals of a call {k:"error", id, err}.
struct XpcMessage {
    enum class Kind { call, reply, error };
    Kind kind = Kind::call;
    uint64_t id = 0;
    QString selector;
    QVariantList args;
    bool wantsReply = false;
    NSError error;
};

// Argument values: none, bool, 64-bit integers, doubles, text, bytes, lists and
// maps of these. Anything else travels as none.
// The BSON document of the message; empty when it would pass maxFrameSize.
QByteArray encodeMessage(const XpcMessage& message);
// Length prefix and document; empty when too large.
QByteArray encodeFrame(const XpcMessage& message);
// None for anything but a well-formed message document.
std::optional<XpcMessage> decodeMessage(const char* data, size_t size);

// Splits a byte stream into frames. Holds at most about twice what it was fed,
// never more than a frame's cap, whatever length a header announces.
class FrameReader {
public:
    // Appends bytes; false once the stream is broken (bad length).
    bool feed(const char* data, size_t size);
    // Room at the end for the next read, growing with the frame under way;
    // commit() then says how much arrived. Lets a socket read straight into the
    // frame.
    std::pair<char*, size_t> prepare();
    bool commit(size_t used);
    // The next complete frame (header included; its document starts at byte 4).
    std::optional<QByteArray> nextFrame();
    bool failed() const { return failed_; }

private:
    bool checkHeader();

    QByteArray buffer_;
    qsizetype committed_ = 0;
    bool failed_ = false;
};

// The length a frame header announces; none when it is outside what a frame may be.
std::optional<uint32_t> frameLength(const unsigned char header[4]);

} // namespace lv::xpc
