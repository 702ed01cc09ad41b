// The provider registry: a provider registered before start-up picks one.
#include <atomic>

#include "menus/menu_host.h"

namespace {

// Holds the caller's pointer, not a copy, so the provider must outlive its registration.
std::atomic<const PsxMenuProvider*> s_provider{nullptr};
std::atomic<const void*> s_disc_ops{nullptr};

}  // namespace

extern "C" {

// Null skips the version check and clears the registration; a version mismatch returns 0 and keeps
// the earlier provider.
int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->version != PSX_MENU_PROVIDER_VERSION) return 0;
  s_provider.store(provider, std::memory_order_release);
  return 1;
}

const PsxMenuProvider* psx_menu_provider(void) { return s_provider.load(std::memory_order_acquire); }

void psx_menu_set_disc_ops(const void* ops) { s_disc_ops.store(ops, std::memory_order_release); }

const void* psx_menu_disc_ops(void) { return s_disc_ops.load(std::memory_order_acquire); }

}  // extern "C"
