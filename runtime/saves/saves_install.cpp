// The saves floor's tables: what it installs in the floors below (the
// core's safe-point polls, the CD-ROM drive's services) and the host table
// the floors above install in it, with the mod runtime's answers when no
// mod runtime is offered.
#include "core/state_hooks.h"
#include "disc/cdrom.h"
#include "psx_irq.h"
#include "saves/rewind.h"
#include "saves/savestate.h"
#include "saves/saves_host.h"
#include "saves/selfcheck.h"
#include "boot_state_internal.h"

namespace {

// Borrowed, not copied: the installed table must outlive its use here. The functions below read
// the pointer at call time and test both the table and the entry, so it may be set, replaced or
// cleared after saves_install.
const SavesHostServices* s_host = nullptr;

// Filled by position, so the order must follow the fields of PsxStateHooks.
const PsxStateHooks kStateHooks = {
    savestate_poll_impl, psx_rewind_poll_impl, psx_selfcheck_poll_impl, psx_selfcheck_enabled_impl,
    psx_selfcheck_resim_active_impl,
};

void set_disc_scope(void*, int scope) { savestate_set_disc_scope(scope); }
int discard_rewind(void*) { return static_cast<int>(psx_rewind_discard_history()); }
void slots_changed(void*) {
  if (s_host && s_host->slots_changed) s_host->slots_changed(s_host->user);
}
uint32_t cycles_since_vblank(void*) { return interrupts_get_cycles_since_vblank(); }

const CdromHostServices kCdromServices = {nullptr, set_disc_scope, discard_rewind, slots_changed,
                                          cycles_since_vblank};

}  // namespace

namespace saves {

// Answers ready when there is no callback; otherwise the save and load poll would wait for ever.
int mod_snapshot_ready() {
  return s_host && s_host->mod_snapshot_ready ? s_host->mod_snapshot_ready(s_host->user) : 1;
}

int mod_snapshot_capture(void** out, size_t* len) {
  *out = nullptr;
  *len = 0;
  // With no callback this reports success with the null buffer and zero length set above, meaning
  // no mod data.
  return s_host && s_host->mod_snapshot_capture ? s_host->mod_snapshot_capture(s_host->user, out, len) : 1;
}

uint32_t mod_snapshot_layout_cookie() {
  return s_host && s_host->mod_snapshot_layout_cookie ? s_host->mod_snapshot_layout_cookie(s_host->user) : 0;
}

int mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  // Pairs with the 0 that mod_snapshot_layout_cookie reports without a callback: cookie 0 matches
  // and any other is rejected.
  return s_host && s_host->mod_snapshot_layout_cookie_matches
             ? s_host->mod_snapshot_layout_cookie_matches(s_host->user, cookie)
             : cookie == 0;
}

// Unlike capture, the default here and in mod_snapshot_read is failure, since without a callback
// nothing can interpret the bytes.
int mod_snapshot_validate(const void* buf, size_t len) {
  return s_host && s_host->mod_snapshot_validate ? s_host->mod_snapshot_validate(s_host->user, buf, len) : 0;
}

int mod_snapshot_read(const void* buf, size_t len) {
  return s_host && s_host->mod_snapshot_read ? s_host->mod_snapshot_read(s_host->user, buf, len) : 0;
}

void mod_snapshot_notify_loaded(const void* image, size_t size) {
  if (s_host && s_host->mod_snapshot_notify_loaded && image && size)
    s_host->mod_snapshot_notify_loaded(s_host->user, image, size);
}

}  // namespace saves

extern "C" {

void saves_set_host_services(const SavesHostServices* services) { s_host = services; }
const SavesHostServices* saves_host_services(void) { return s_host; }

void saves_vram_sync(void) {
  if (s_host && s_host->vram_sync) s_host->vram_sync(s_host->user);
}

void saves_install(void) {
  psx_set_state_hooks(&kStateHooks);
  cdrom_set_host_services(&kCdromServices);
}

}  // extern "C"
