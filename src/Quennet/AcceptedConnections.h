// Ends a connection a socket of this process accepted on one of its
// endpoints, when the library that owns it offers no way to drop one peer
// (it tells only the descriptor a message came on). Whoever owns the
// connection sees it end and closes it. Linux. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace IMU
{
    // The inode of the socket open under the descriptor (which tells one
    // connection from a later one given the same descriptor), or 0.
    ino_t SocketInode(int i_Descriptor);

    // Shuts down, both ways, the connection open under the descriptor, when
    // it is still the socket of that inode and was accepted on the endpoint
    // ("tcp://<IPv4 address>:<port>" or "ipc://<path>", as libzmq resolves a
    // bound endpoint); the listening socket stays. Whether it was shut down.
    bool ShutDownAcceptedConnection(std::string const& i_rEndpoint, int i_Descriptor, ino_t i_Inode);
}
