#pragma once

#include "platform/xpc/NSError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
// The same written into `frame`, reusing the room it already has, so that a
// connection sending one large message after another does not take fresh memory
// for each. False (and `frame` emptied) when too large.
bool encodeFrameInto(const XpcMessage& message, QByteArray& frame);
// A frame to send as pieces: `head` holds the header and the document with the
// bytes of large byte values left out; each insert's bytes go after the first
// `at` bytes of head. They are the caller's arrays, not copies of them.
struct GatheredFrame {
    struct Insert {
        qsizetype at = 0;
        QByteArray bytes;
    };
    QByteArray head;
    std::vector<Insert> inserts; // in the order of `at`

    qsizetype size() const;
    // The frame in one piece, as encodeFrame() gives it.
    QByteArray joined() const;
};
// The frame of the message as pieces, written into the room `frame.head` has.
// False (and the frame emptied) when too large.
bool encodeGatheredFrame(const XpcMessage& message, GatheredFrame& frame);
// None for anything but a well-formed message document.
std::optional<XpcMessage> decodeMessage(const char* data, size_t size);
// Decodes a whole frame (header included). Large byte arguments share the frame's
// memory instead of being copied out of it.
std::optional<XpcMessage> decodeFrame(const QByteArray& frame);

// Splits a byte stream into frames. Besides the room it keeps from earlier frames
// (keptBufferCapacity a buffer), it holds at most about twice what it was fed,
// never more than a frame's cap, whatever length a header announces. The frames
// it hands out share its buffer; once they are dropped the buffer is used again,
// and a second one takes the stream meanwhile, so a steady exchange of large
// messages reads into memory it already has.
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
    void fail();
    // Moves the bytes not yet handed out to the front of a buffer nobody else holds.
    void reclaim();

    // The stream's bytes not yet handed out are buffer_[start_, size()).
    QByteArray buffer_;
    qsizetype start_ = 0;
    // The buffer before, while a frame handed out may still hold it.
    QByteArray spare_;
    qsizetype committed_ = 0;
    bool failed_ = false;
};

// Room a connection keeps between messages for reading or writing one; a buffer
// grown past it for a larger message is given back afterwards.
inline constexpr qsizetype keptBufferCapacity = 4 * 1024 * 1024;

// The length a frame header announces; none when it is outside what a frame may be.
std::optional<uint32_t> frameLength(const unsigned char header[4]);

} // namespace lv::xpc
