// Port probes through the platform's sockets.
#include "launcher/services/launcher_udp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"

namespace {

// Finds usable UDP ports by binding a socket and closing it at once, and reads or rewrites the
// port in endpoint texts. The port functions all go through probe, which reserves nothing: an
// answer holds only for the moment of the test.
int s_started = 0;

bool probe(int port) {
  dav_net_startup();
  const int s = plat_udp_bind_any(static_cast<uint16_t>(port));
  if (s < 0) return false;
  plat_sock_close(s);
  return true;
}

}  // namespace

int dav_net_startup(void) {
  // POSIX sockets need no library start; the flag keeps the answers.
  if (s_started) return 1;
  s_started = 1;
  return 0;
}

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  return probe(port) ? 1 : 0;
}

int launcher_udp_find_free_port(int base, int span) {
  if (base < 1 || base > 65535) base = 7777;
  if (span <= 0) span = 32;
  for (int p = base; p < base + span && p <= 65535; ++p)
    if (probe(p)) return p;
  return -1;
}

int launcher_udp_prepare_guest_bind(char* out, int capacity) {
  for (int p = 7778; p <= 7809; ++p) {
    if (!probe(p)) continue;
    if (!out || capacity < 16) return -1;
    const int n = std::snprintf(out, static_cast<size_t>(capacity), "0.0.0.0:%d", p);
    return n > 0 && n < capacity ? 0 : -1;
  }
  return -1;
}

int launcher_endpoint_port(const char* e) {
  if (!e || !*e) return 7777;
  const char* colon = std::strrchr(e, ':');
  if (!colon || !colon[1]) return 7777;
  // Parsing stops at the first non-digit, so "host:80x" gives 80.
  const long v = std::strtol(colon + 1, nullptr, 10);
  return v >= 1 && v <= 65535 ? static_cast<int>(v) : 7777;
}

int launcher_endpoint_set_port(char* e, int capacity, int port) {
  if (!e || capacity < 4 || port < 1 || port > 65535) return -1;
  const char* colon = std::strrchr(e, ':');
  size_t n = colon ? static_cast<size_t>(colon - e) : std::strlen(e);
  if (n > 63) n = 63;
  char host[64];
  std::memcpy(host, e, n);
  host[n] = 0;
  const int len = std::snprintf(e, static_cast<size_t>(capacity), "%s:%d", host[0] ? host : "0.0.0.0", port);
  return len > 0 && len < capacity ? 0 : -1;
}
