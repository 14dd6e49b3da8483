// The WebSocket messages a client sends: BSON documents of any shape.
#include "app/webapi/WSMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)lv::WSClientMessage::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
