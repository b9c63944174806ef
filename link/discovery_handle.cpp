/*
 * Closes the owned descriptor at destruction; a negative value means nothing to close.
 */
#include "link/discovery_handle.h"

#include "link/native/qk_socket.h"

namespace morvane::link {

DiscoveryHandle::~DiscoveryHandle() {
    if (fd_ >= 0) native::qk_socket_close(fd_);
}

}  // namespace morvane::link
