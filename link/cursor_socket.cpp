/*
 * Ties the descriptor's lifetime to the object, which is why users share ownership of it.
 */
#include "link/cursor_socket.h"

#include "link/native/qk_socket.h"
#include "link/varno_error.h"

namespace morvane::link {

CursorSocket::CursorSocket(const WiredAddress& link)
    : fd_(native::qk_discovery_bound(link.interface.c_str(), link.address.c_str(), 0, 0)) {
    // The destructor does not run after this throw.
    if (fd_ < 0) throw VarnoError("Could not open the cable cursor channel.");
}

CursorSocket::~CursorSocket() {
    if (fd_ >= 0) native::qk_socket_close(fd_);
}

}  // namespace morvane::link
