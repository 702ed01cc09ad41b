// Loopback TCP and UDP sockets.
#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// 1 ready, 0 time limit, -1 error.
int wait_ready(int sock, short events, int64_t timeout_ms) {
  struct pollfd p = {sock, events, 0};
  // A negative limit waits without end, and one past the int range is capped: 5000000000 becomes
  // 2147483647 instead of wrapping.
  int ms = timeout_ms < 0 ? -1 : (timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout_ms));
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
  }
}

}  // namespace

int plat_tcp_listen(uint16_t port, int backlog) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog > 0 ? backlog : 1) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int plat_tcp_accept(int listener, int64_t timeout_ms) {
  if (listener < 0) return -1;
  if (wait_ready(listener, POLLIN, timeout_ms) != 1) return -1;
  for (;;) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0 && errno == EINTR) continue;
    if (c >= 0) {
      // With Nagle's algorithm off, small writes go out at once instead of waiting for earlier
      // data to be acknowledged.
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return c;
  }
}

int plat_tcp_connect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a = loopback(port);
  int r;
  do {
    r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

int plat_sock_send_all(int sock, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A send may take only part of the data, so the loop moves on by n. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE.
    ssize_t n = send(sock, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

// Returns 0 when the peer has closed its side; a time limit and an error both give -1.
long plat_sock_recv(int sock, void* data, size_t size, int64_t timeout_ms) {
  if (sock < 0 || (!data && size)) return -1;
  if (wait_ready(sock, POLLIN, timeout_ms) != 1) return -1;
  for (;;) {
    ssize_t n = recv(sock, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

int plat_sock_wait(int sock, int for_write, int64_t timeout_ms) {
  if (sock < 0) return -1;
  return wait_ready(sock, for_write ? POLLOUT : POLLIN, timeout_ms);
}

// Returns the bytes handed to the kernel, which may be fewer than size: waiting ends at the piece
// limit or at what is left of the total.
size_t plat_sock_send_timed(int sock, const void* data, size_t size, int64_t piece_timeout_ms,
                            int64_t total_timeout_ms) {
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  while (sent < size) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 - 800
    // = 1200.
    const int64_t spent = (now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
    const int64_t left = total_timeout_ms - spent;
    if (left <= 0) break;
    if (wait_ready(sock, POLLOUT, left < piece_timeout_ms ? left : piece_timeout_ms) != 1) break;
    // MSG_DONTWAIT keeps a large send on a blocking socket from waiting for buffer space past the
    // limits.
    ssize_t n = send(sock, p + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

int plat_udp_bind(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a = loopback(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;  // the caller reports why the port could not be had
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

int plat_udp_bind_any(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;  // the caller reports why the port could not be had
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

int plat_udp_send_to(int sock, uint16_t port, const void* data, size_t size) {
  if (sock < 0) return 0;
  sockaddr_in a = loopback(port);
  const ssize_t n = sendto(sock, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n >= 0 && static_cast<size_t>(n) == size ? 1 : 0;
}

// One call takes one datagram: 0 is an empty one, not an end of stream, and bytes past size are
// dropped.
long plat_udp_recv_from(int sock, void* data, size_t size, uint16_t* from_port, int64_t timeout_ms) {
  if (plat_sock_wait(sock, 0, timeout_ms) != 1) return -1;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // A datagram reported as ready can still be discarded, for instance on a bad checksum;
  // MSG_DONTWAIT then gives -1 instead of blocking.
  const ssize_t n = recvfrom(sock, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
  if (n < 0) return -1;
  if (from_port) *from_port = len >= sizeof a && a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
  return static_cast<long>(n);
}

// After a bind to port 0 this tells which port the kernel chose; 0 means failure.
uint16_t plat_sock_local_port(int sock) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

void plat_sock_close(int sock) {
  if (sock >= 0) close(sock);
}
