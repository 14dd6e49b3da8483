#pragma once

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcMessage.h"

#include <QString>

#include <cstddef>

namespace lv::xpc {

// "<runtime>/<name>.sock"; empty when the name cannot be a file name or the
// runtime folder is missing.
QString serviceSocketPath(const QString& name);

// A connected stream socket (close-on-exec), or -1 with errno in *error.
int connectUnixSocket(const QString& path, int* error);
// A listening socket bound at the path, or -1 with errno in *error.
int listenUnixSocket(const QString& path, int* error);

// The peer's process, user and bundle, as the kernel tells them for the socket.
PeerIdentity peerIdentity(int fd);

// Writes everything unless the socket fails; never raises SIGPIPE.
bool writeAll(int fd, const char* data, size_t size);

// Sends the frame's bytes from `offset` on, its pieces in one call, with the
// given flags besides MSG_NOSIGNAL: how many went, or -1 with errno.
ssize_t sendFrame(int fd, const GatheredFrame& frame, size_t offset, int flags);

} // namespace lv::xpc
