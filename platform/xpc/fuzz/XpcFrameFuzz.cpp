// Feeds arbitrary bytes to a connection's frame reader, in pieces whose sizes the
// input chooses, and decodes every frame it yields, as a connection does with
// what a peer sends. Run with -malloc_limit_mb=16: nothing may allocate for a
// length a header announces before its bytes arrive.
#include "platform/xpc/XpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::xpc;
    if (size == 0)
        return 0;
    // The first byte picks the piece size, so split headers and bodies are tried.
    const size_t piece = size_t(data[0]) + 1;
    ++data;
    --size;

    decodeMessage(reinterpret_cast<const char*>(data), size);

    FrameReader reader;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        // Alternate the two ways in: appended bytes and reads into prepared room.
        bool ok;
        if ((at / piece) % 2 == 0) {
            ok = reader.feed(reinterpret_cast<const char*>(data) + at, n);
        } else {
            const auto [space, room] = reader.prepare();
            const size_t used = n < room ? n : room;
            std::memcpy(space, data + at, used);
            ok = reader.commit(used);
        }
        if (!ok)
            break;
        while (auto frame = reader.nextFrame()) {
            auto message = decodeFrame(*frame);
            if (message && message->kind == XpcMessage::Kind::call) {
                // What the receiving side reads of a call.
                (void)message->selector.size();
                (void)NSError::fromVariant(message->args.value(0));
            }
        }
    }
    return 0;
}
