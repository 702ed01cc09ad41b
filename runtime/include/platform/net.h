// Loopback sockets: TCP for local clients and UDP for port probes. All
// addresses are 127.0.0.1. Results are socket descriptors (-1 on failure);
// descriptors are close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>

// A listening TCP socket on 127.0.0.1:port (0 picks a free port).
int plat_tcp_listen(uint16_t port, int backlog);
// Waits up to timeout_ms (< 0: no limit) for a client. The new socket,
// or -1 (error or time limit).
int plat_tcp_accept(int listener, int64_t timeout_ms);
// Connects to 127.0.0.1:port. -1 on failure.
int plat_tcp_connect(uint16_t port);
// Sends all bytes. 1 sent, 0 failed (peer gone, error).
int plat_sock_send_all(int sock, const void* data, size_t size);
// Receives up to size bytes, waiting up to timeout_ms (< 0: no limit).
// The count (> 0), 0 when the peer closed, -1 on error or time limit.
long plat_sock_recv(int sock, void* data, size_t size, int64_t timeout_ms);
// Waits up to timeout_ms (< 0: no limit) until the socket can be read
// (for_write 0) or written (for_write 1): 1 ready (or the peer is gone, so
// that the next call answers at once), 0 time limit, -1 error.
int plat_sock_wait(int sock, int for_write, int64_t timeout_ms);
// Sends bytes, each wait for room at most piece_timeout_ms and the whole
// send at most total_timeout_ms. The count sent (size when all went).
size_t plat_sock_send_timed(int sock, const void* data, size_t size, int64_t piece_timeout_ms,
                            int64_t total_timeout_ms);
// A UDP socket bound to 127.0.0.1:port, or -1 with errno set (for
// instance EADDRINUSE when the port is taken).
int plat_udp_bind(uint16_t port);
// The same on every local IPv4 address (0.0.0.0:port), or -1.
int plat_udp_bind_any(uint16_t port);
// Sends one datagram to 127.0.0.1:port. 1 sent whole, 0 failed.
int plat_udp_send_to(int sock, uint16_t port, const void* data, size_t size);
// Receives one datagram, waiting up to timeout_ms (< 0: no limit): its size
// (the rest of a longer one is dropped) and the sender's port in *from_port
// (when not null), or -1 on error or time limit.
long plat_udp_recv_from(int sock, void* data, size_t size, uint16_t* from_port, int64_t timeout_ms);
// The local port of a bound socket, or 0.
uint16_t plat_sock_local_port(int sock);
void plat_sock_close(int sock);
