// The installed host table of the menus floor.
#include "menus/menus_host.h"

#include <atomic>

#include "base/host_time.h"

namespace {

// Holds one pointer to a table the installer owns, stored with release and loaded with acquire, so
// a reader that sees the pointer also sees the fields written before it was installed.
std::atomic<const MenusHostServices*> s_services{nullptr};

}  // namespace

extern "C" {

void menus_set_host_services(const MenusHostServices* services) { s_services.store(services, std::memory_order_release); }

const MenusHostServices* menus_host_services(void) { return s_services.load(std::memory_order_acquire); }

// The table's clock wins when it supplies one; otherwise the host's monotonic milliseconds are cut
// to 32 bits and wrap.
uint32_t menus_ticks_ms(void) {
  const MenusHostServices* h = menus_host_services();
  if (h && h->ticks_ms) return h->ticks_ms(h->user);
  return static_cast<uint32_t>(psx_host_mono_ms());
}

}  // extern "C"
