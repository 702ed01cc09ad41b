// Save and load requests and the safe-point poll. A request only validates
// and queues; the poll waits until the machine can be captured (no mod
// callback, no host-initiated guest call, a resumable guest PC), then
// writes or restores the state image, the thumbnail and the texture
// residency, mounts the disc a state needs, resynchronises timing and tells
// the front end. A save that finds no resumable PC within 2 seconds fails;
// a load waits for a safe point as long as it takes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/latency.h"
#include "core/netplay_hooks.h"
#include "core/overrides.h"
#include "core/scheduler.h"
#include "core/state_hooks.h"
#include "disc/cdrom.h"
#include "platform/time.h"
#include "psx_irq.h"
#include "psx_mods.h"
#include "saves/boot_state.h"
#include "saves/rewind.h"
#include "saves/savestate.h"
#include "saves/saves_host.h"
#include "boot_state_internal.h"

namespace {

constexpr double kSaveDeferLimitMs = 2000.0;
constexpr size_t kPathBytes = 600;
constexpr uint64_t kMaxResidency = 64u * 1024 * 1024;

// The queue and the results of the last requests. A slot of -1 means none, since 0 is a real slot.
// A queued blob is recognised by its non-zero length, and load_pending then only says that a load
// is waiting. The failed and completed flags stay set until a take function reads them or a new
// request of that kind resets them.
struct Requests {
  int save_pending = -1;
  int load_pending = -1;
  // The slot whose deferral is being timed from save_defer_t0; -1 means the next failed attempt
  // starts a new period.
  int save_defer_slot = -1;
  double save_defer_t0 = 0;
  void* load_blob = nullptr;
  size_t load_blob_len = 0;
  uint32_t last_save_pc = 0;
  int save_failed = 0, load_failed = 0, load_completed = 0;
  uint32_t generation = 0;
  int last_ok = 0;
  int last_load = 0;
  int last_slot = -1;
  uint32_t polls = 0;
  // Names what the poll is waiting for, for the status text. It points at string literals and is
  // not freed.
  const char* wait = "";
  SavestateCheckpointFn checkpoint = nullptr;
  int checkpoint_deferred_logged = 0;
};
Requests s_req;
uint64_t (*s_clock)(void) = nullptr;

double now_ms() { return static_cast<double>(s_clock ? s_clock() : plat_mono_ms()); }

const SavesHostServices* host() { return saves_host_services(); }

void notify(int op, int slot, int ok) {
  if (const SavesHostServices* h = host(); h && h->notify) h->notify(h->user, op, slot, ok);
}

void refused(int op, int slot, const char* reason) {
  if (const SavesHostServices* h = host(); h && h->refused) h->refused(h->user, op, slot, reason);
}

// Recomputes the shared flag from all three kinds of request. Call it after changing save_pending,
// load_pending or checkpoint, or the flag no longer tells whether the poll has work.
void set_pending() {
  g_psx_savestate_pending = (s_req.save_pending >= 0 || s_req.load_pending >= 0 || s_req.checkpoint) ? 1 : 0;
  psx_sp_wake_refresh();
}

// Clearing the length matters as much as the pointer: load_step picks the blob path by the length
// alone.
void free_blob() {
  std::free(s_req.load_blob);
  s_req.load_blob = nullptr;
  s_req.load_blob_len = 0;
}

}  // namespace

// The module-state queries the slot file shares with the requests, and the
// write of a slot's files as one step (0 with the reason in error).
namespace saves {
int slots_configured();
int slots_scope_valid();
int slot_commit(unsigned slot, const void* image, size_t image_len, const void* residency, size_t residency_len,
                std::string* error);
}  // namespace saves

namespace {

uint32_t bios_checksum() {
  uint32_t c = 0;
  savestate_get_integrity(&c, nullptr);
  return c;
}
uint32_t entry_pc() {
  uint32_t e = 0;
  savestate_get_integrity(nullptr, &e);
  return e;
}

int mod_savestates_supported() {
  const SavesHostServices* h = host();
  return h && h->mod_savestates_supported ? h->mod_savestates_supported(h->user) : 1;
}

// The gates every request passes, in order; 0 refused. op 0 save, 1 load.
int accept_gates(int op, int slot, bool netplay_gate, const char* not_configured_log) {
  // The protocol requests pass netplay_gate as false and skip this test. A refusal here is only
  // logged and returned; the later gates also tell the host through refused.
  if (netplay_gate && psx_netplay_active()) {
    psx_log_problem("savestate: netplay guest cannot save/load (host-only)");
    return 0;
  }
  // The first failing test supplies the reason, so the order decides what the user is told when
  // several apply.
  const char* reason = nullptr;
  if (!saves::slots_scope_valid()) reason = "Save states require a verified content plan";
  else if (savestate_title_blocked()) reason = "Save states are unavailable in this game mode";
  else if (!mod_savestates_supported()) reason = "Save states are unavailable in this netplay mode";
  if (reason) {
    psx_log_problem("savestate: %s", reason);
    refused(op, slot, reason);
    return 0;
  }
  if (!saves::slots_configured()) {
    psx_log_problem("%s", not_configured_log);
    refused(op, slot, "Save states are not available yet");
    return 0;
  }
  return 1;
}

// Queues a save. A second save before the poll runs replaces the first, and clearing
// save_defer_slot gives it a full deferral period of its own. A waiting load is left queued, and
// the poll handles the save ahead of it.
int accept_save(int slot, bool netplay_gate) {
  if (!accept_gates(0, slot, netplay_gate, "savestate: not configured")) return 0;
  // An out-of-range slot returns 0 without a log line or a notification.
  if (slot < 0 || slot > SAVESTATE_SLOT_MAX) return 0;
  s_req.save_failed = 0;
  s_req.wait = "boundary";
  s_req.last_save_pc = 0;
  s_req.save_defer_slot = -1;
  s_req.save_pending = slot;
  s_req.polls = 0;
  s_req.last_load = 0;
  s_req.last_slot = slot;
  set_pending();
  return 1;
}

bool hle_scheduler_or_refuse(int slot, const char* log) {
  if (psx_hle_scheduler_enabled()) return true;
  psx_log_problem("%s", log);
  refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
  return false;
}

// Passes the same gates as a save and also needs the HLE scheduler. Both results of an earlier
// load are cleared, so a later take reports this one.
int accept_load(int slot, bool netplay_gate) {
  if (!accept_gates(1, slot, netplay_gate, "savestate: not configured")) return 0;
  if (slot < 0 || slot > SAVESTATE_SLOT_MAX) return 0;
  if (!hle_scheduler_or_refuse(slot,
                               "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                               "load states."))
    return 0;
  s_req.load_failed = 0;
  s_req.load_completed = 0;
  s_req.wait = "boundary";
  s_req.load_pending = slot;
  s_req.polls = 0;
  s_req.last_load = 1;
  s_req.last_slot = slot;
  set_pending();
  return 1;
}

uint32_t compiled_pc() { return psx_compiled_irq_resume_pc(); }
uint32_t last_pc() { return psx_last_irq_check_pc(); }

// The rule of taking a save (or a checkpoint) now.
bool save_rule(const CPUState* cpu, uint32_t hint, uint32_t pc, int safe) {
  const uint32_t cpu_pc = cpu ? cpu->pc : 0;
  // The mask drops the segment bits, so 0x80012340 and 0xA0012340 compare equal as 0x00012340. A
  // PC that differs from cpu->pc is accepted only when the caller gave a hint; with hint 0 and no
  // match, a fallback such as the return address is not enough to save on.
  return pc != 0 && psx_is_dispatchable(pc) && safe &&
         ((cpu_pc != 0 && (cpu_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) || hint != 0);
}

// Counts failures as well as successes, so a reader that watches generation sees the end of a
// request either way and then takes last_ok for the result.
void finish(bool ok) {
  s_req.generation++;
  s_req.last_ok = ok ? 1 : 0;
  set_pending();
}

// The slot's files from the machine as copy holds it: the state image, the
// thumbnail of the displayed picture and the texture residency (its file
// removed when there is none), replaced together.
bool write_slot(unsigned slot, CPUState* copy) {
  if (!saves::mod_snapshot_ready()) return false;
  void* image = nullptr;
  size_t image_len = 0;
  if (!boot_state_save_buffer(copy, bios_checksum(), entry_pc(), &image, &image_len)) return false;
  const SavesHostServices* h = host();
  void* residency = nullptr;
  uint64_t residency_len = 0;
  // Residency is optional: without a callback, on its failure or with a null buffer the length
  // becomes 0 and the slot is still committed.
  const bool has_residency = h && h->residency_save && h->residency_save(h->user, &residency, &residency_len);
  if (!has_residency || !residency) residency_len = 0;
  std::string error;
  const int ok = saves::slot_commit(slot, image, image_len, residency, static_cast<size_t>(residency_len), &error);
  if (!ok) psx_log_problem("savestate: slot %u not written: %s", slot, error.c_str());
  // The residency buffer is released with free, so the host callback must allocate it with malloc
  // or a compatible function. A null pointer is fine here.
  std::free(residency);
  std::free(image);
  return ok != 0;
}

// One attempt at the queued save, with three outcomes: it returns with save_pending still set to
// try again at the next poll, gives up once the time limit is reached, or writes the slot. The
// poll tells the first from the other two by save_pending.
void save_step(CPUState* cpu, uint32_t hint) {
  const int slot = s_req.save_pending;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
  const int site = psx_irq_resume_context_snapshot_site();
  if (!save_rule(cpu, hint, pc, safe)) {
    const double t = now_ms();
    auto values = [&](const char* head) {
      psx_log_problem(
          "savestate: %s slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
          "sticky=0x%08X ra=0x%08X safe=%d site=%d)",
          head, slot, hint, cpu ? cpu->pc : 0, compiled_pc(), last_pc(), 0u, cpu ? cpu->gpr[31] : 0, safe, site);
    };
    // Only the first miss for a slot starts the clock and logs; later polls would otherwise
    // restart the period and fill the log.
    if (s_req.save_defer_slot != slot) {
      s_req.save_defer_slot = slot;
      s_req.save_defer_t0 = t;
      values("deferring");
    }
    // With the first miss at 5000 ms, a poll at 6999 returns and tries again, while one at 7000
    // goes on to fail the save.
    if (t - s_req.save_defer_t0 < kSaveDeferLimitMs) return;
    s_req.save_pending = -1;
    s_req.save_defer_slot = -1;
    s_req.last_save_pc = 0;
    s_req.save_failed = 1;
    values("SAVE FAILED");
    finish(false);
    notify(0, slot, 0);
    return;
  }
  // Taken off the queue before the write, so a failed write is reported once and not repeated by
  // the next poll.
  s_req.save_pending = -1;
  s_req.save_defer_slot = -1;
  set_pending();
  if (hint == 0) psx_log_problem("savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X", slot, pc);
  char path[kPathBytes];
  bool ok = false;
  // The path is wanted for the log and as a test that the slot has one; write_slot addresses the
  // files by slot number.
  if (savestate_slot_path(static_cast<unsigned>(slot), path, sizeof path)) {
    // The image must carry the resolved PC, but the running machine has to keep its own, so only a
    // copy is changed.
    CPUState copy = *cpu;
    copy.pc = pc;
    ok = write_slot(static_cast<unsigned>(slot), &copy);
  } else {
    path[0] = '\0';
  }
  if (ok) {
    s_req.last_save_pc = pc;
    s_req.save_failed = 0;
  } else {
    s_req.last_save_pc = 0;
    s_req.save_failed = 1;
  }
  finish(ok);
  psx_log_problem("savestate: %s slot %d @ pc=0x%08X -> %s", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
  notify(0, slot, ok ? 1 : 0);
}

// Runs after the state has been restored, so nothing here can fail the load: a missing, empty or
// unreadable file, or one over 64 MiB, is passed over silently.
void restore_residency(unsigned slot) {
  const SavesHostServices* h = host();
  if (!h || !h->residency_load) return;
  char path[kPathBytes];
  // The current scope is the right one even for a state of another disc, because load_slot_file
  // has already moved the scope to it.
  if (!savestate_slot_file_path(slot, savestate_disc_scope(), "hdres", path, sizeof path)) return;
  std::vector<uint8_t> bytes;
  bool more = false;
  if (psx::read_file_head(path, kMaxResidency, &bytes, &more, nullptr) != 0 || bytes.empty() || more) return;
  if (!h->residency_load(h->user, bytes.data(), bytes.size()))
    psx_log_problem(
        "savestate: slot %u HD texture residency not restored (different pack or VRAM); replacements resume on new "
        "uploads",
        slot);
}

// Loads the slot's file for disc; 0 with a prepared reason (or none).
int load_slot_file(CPUState* cpu, int slot, int disc, const char* path, const char** reason, char* reason_buf,
                   size_t reason_size) {
  // With no disc known, or the one already in scope, nothing has to be mounted. The loader
  // receives savestate_resume_pc_ok so that a state with an unusable PC is refused.
  if (disc == 0 || disc == savestate_disc_scope())
    return boot_state_load_checked(path, bios_checksum(), entry_pc(), cpu, savestate_resume_pc_ok);
  // A state of another disc of the roster: its header must belong to this
  // build before that disc is mounted for it.
  std::vector<uint8_t> head;
  // Reading 256 bytes is enough for this check and avoids swapping discs for a foreign or damaged
  // header. No reason is set, so load_step reports a plain failure.
  if (psx::read_file_head(path, 256, &head, nullptr, nullptr) != 0 ||
      !boot_state_check_buffer(head.data(), head.size(), bios_checksum(), entry_pc(), nullptr, 0)) {
    psx_log_problem("savestate: slot %d (disc %d) is not a state of this build", slot, disc);
    return 0;
  }
  int position = 0;
  // Accepts only numbers inside the roster: with two discs, disc 3 leaves position at 0 and the
  // mount is not tried.
  for (int i = 1; i <= cdrom_disc_roster_count() && !position; ++i)
    if (i == disc) position = i;
  if (!position || !cdrom_disc_restore_begin(position)) {
    std::snprintf(reason_buf, reason_size, "This state needs disc %d, which could not be mounted", disc);
    *reason = reason_buf;
    return 0;
  }
  const int ok = boot_state_load_checked(path, bios_checksum(), entry_pc(), cpu, savestate_resume_pc_ok);
  // Closes the restore begun above with its outcome, so it has to run before the return for a
  // failed load.
  cdrom_disc_restore_end(ok);
  if (!ok) return 0;
  // The scope moves only after the state is in, so a failed load leaves slot lookups on the former
  // disc. The rewind history goes too, as it was recorded before the change of disc.
  savestate_set_disc_scope(disc);
  psx_rewind_discard_history();
  if (const SavesHostServices* h = host(); h && h->slots_changed) h->slots_changed(h->user);
  psx_log_problem("savestate: slot %d mounted disc %d for its state", slot, disc);
  return 1;
}

void load_step(CPUState* cpu, uint32_t hint) {
  const int slot = s_req.load_pending;
  // Returning here leaves load_pending set, so the load is tried again at the next poll, with no
  // time limit.
  if (!psx_irq_resume_context_snapshot_safe_at(savestate_resolve_resume_pc(cpu, hint))) return;
  s_req.load_pending = -1;
  set_pending();
  const double t0 = now_ms();
  void* rollback = nullptr;
  size_t rollback_len = 0;
  // Taken before anything is restored, because the loader can apply an image and still refuse it
  // for its PC. Without a way back the load is not attempted, and a queued blob is dropped with
  // it.
  if (!boot_state_save_buffer_raw(cpu, bios_checksum(), entry_pc(), &rollback, &rollback_len)) {
    free_blob();
    s_req.load_failed = 1;
    psx_log_problem("savestate: LOAD FAILED slot %d (cannot capture rollback)", slot);
    notify(1, slot, 0);
    finish(false);
    return;
  }
  // Remembered now because free_blob zeroes the length, while the steps after the load still
  // depend on where the image came from.
  const bool blob = s_req.load_blob_len != 0;
  int ok = 0;
  const char* reason = nullptr;
  char reason_buf[96];
  char path[kPathBytes] = {};
  bool path_ok = true;
  if (blob) {
    ok = boot_state_load_buffer_checked(s_req.load_blob, s_req.load_blob_len, bios_checksum(), entry_pc(), cpu,
                                        savestate_resume_pc_ok);
    if (!ok)
      psx_log_problem("savestate: LOAD FAILED blob (%zu bytes, entry=%08X)", s_req.load_blob_len, entry_pc());
    free_blob();
  } else {
    // 0 means no particular disc was chosen for the slot, and the disc in scope is used.
    const int chosen = savestate_slot_disc(static_cast<unsigned>(slot));
    const int disc = chosen ? chosen : savestate_disc_scope();
    path_ok = savestate_slot_file_path(static_cast<unsigned>(slot), disc, "pst", path, sizeof path) != 0;
    if (!path_ok) psx_log_problem("savestate: LOAD FAILED slot %d (no path)", slot);
    else ok = load_slot_file(cpu, slot, disc, path, &reason, reason_buf, sizeof reason_buf);
  }
  if (!ok) {
    if (!blob && path_ok) psx_log_problem("savestate: LOAD FAILED slot %d %s", slot, path);
    s_req.load_failed = 1;
    // The host hears of a failure once: through refused when there is a text to show, otherwise
    // through notify.
    if (reason) {
      psx_log_problem("savestate: %s", reason);
      refused(1, slot, reason);
    } else {
      notify(1, slot, 0);
    }
    // A refused image changed nothing; one that was applied and then
    // refused for its resume PC is undone from the rollback image.
    if (boot_state_last_load_applied()) boot_state_load_buffer_quiet(rollback, rollback_len, bios_checksum(), entry_pc(), cpu);
    std::free(rollback);
    finish(false);
    return;
  }
  std::free(rollback);
  const double t1 = now_ms();
  // The restored machine brings its own cycle counts, so timing is brought into line before the
  // host is told and the guest resumes.
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  s_req.load_completed = 1;
  finish(true);
  // Snapshots from before a slot load no longer lead up to the present state. A blob load keeps
  // the history and also skips the residency file, which belongs to a slot.
  if (!blob) psx_rewind_discard_history();
  if (const SavesHostServices* h = host(); h && h->state_loaded) h->state_loaded(h->user);
  if (!blob) restore_residency(static_cast<unsigned>(slot));
  const double t2 = now_ms();
  psx_log_problem("savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s",
                  slot, cpu->pc, t1 - t0, t2 - t1, t2 - t0, blob ? " [blob]" : "");
  notify(1, slot, 1);
  // Comes last, when the rollback buffer is freed, the status is published and the host is
  // notified, so no work here depends on control coming back.
  psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

extern "C" {

int savestate_request_save(int slot) { return accept_save(slot, true); }
int savestate_request_load(int slot) { return accept_load(slot, true); }
int savestate_request_save_protocol(int slot) { return accept_save(slot, false); }

int savestate_request_load_protocol(int slot) {
  // Drops a blob queued earlier, since load_step would take it in preference to the slot number.
  free_blob();
  return accept_load(slot, false);
}

int savestate_request_load_blob_protocol(const void* data, size_t len) {
  if (!accept_gates(1, -1, false, "savestate: load_blob \xE2\x80\x94 not configured")) return 0;
  if (!data || len == 0 || len > BOOT_STATE_MAX_BYTES) return 0;
  if (!psx_hle_scheduler_enabled()) {
    psx_log_problem("savestate: load_blob requires the HLE scheduler");
    return 0;
  }
  // The load happens at a later poll, so the data is copied and the caller may release its buffer
  // on return.
  void* copy = std::malloc(len);
  if (!copy) {
    psx_log_problem("savestate: load_blob malloc(%zu) failed", len);
    return 0;
  }
  std::memcpy(copy, data, len);
  // The earlier blob is freed only once the new copy exists, so a failed allocation leaves the
  // queued request intact.
  free_blob();
  s_req.load_blob = copy;
  s_req.load_blob_len = len;
  s_req.load_failed = 0;
  s_req.load_completed = 0;
  // Any value from 0 up marks a load as waiting; the blob's length, not this slot number, selects
  // the source.
  s_req.load_pending = 0;
  set_pending();
  return 1;
}

int savestate_request_checkpoint(SavestateCheckpointFn fn) {
  // Holds one checkpoint at a time: a second request returns 0 until the first has been handed its
  // state.
  if (!fn || s_req.checkpoint) return 0;
  s_req.checkpoint = fn;
  s_req.checkpoint_deferred_logged = 0;
  set_pending();
  return 1;
}

void savestate_cancel_pending(void) {
  // Requests that are dropped count as failed, so a caller waiting on the take functions gets an
  // answer. This must come before the slots are reset to -1.
  if (s_req.save_pending >= 0 || s_req.save_defer_slot >= 0) s_req.save_failed = 1;
  if (s_req.load_pending >= 0) s_req.load_failed = 1;
  s_req.save_pending = s_req.load_pending = s_req.save_defer_slot = -1;
  s_req.last_save_pc = 0;
  free_blob();
  g_psx_savestate_pending = 0;
  psx_sp_wake_refresh();
}

// Reports saves and loads only; a waiting checkpoint shows in g_psx_savestate_pending but not
// here.
int savestate_pending(void) { return s_req.save_pending >= 0 || s_req.load_pending >= 0 ? 1 : 0; }

void savestate_get_status(SaveStateStatus* out) {
  if (!out) return;
  out->generation = s_req.generation;
  out->pending = g_psx_savestate_pending;
  out->last_ok = s_req.last_ok;
  out->last_load = s_req.last_load;
  out->last_slot = s_req.last_slot;
}

void savestate_status_json(char* buf, size_t size) {
  if (!buf || size == 0) return;
  // Writes the members without surrounding braces, for the caller to place inside an object. A
  // small buffer cuts the text short but keeps it terminated.
  std::snprintf(buf, size,
                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,\"polls\":%u,"
                "\"wait\":\"%s\"",
                s_req.generation, g_psx_savestate_pending, s_req.last_ok, s_req.last_load ? "load" : "save",
                s_req.last_slot, s_req.polls, g_psx_savestate_pending ? s_req.wait : "");
}

// Reading clears the flag, so one completed load is reported to one caller; the two functions
// below work the same way.
int savestate_take_load_completed(void) {
  const int v = s_req.load_completed;
  s_req.load_completed = 0;
  return v;
}
int savestate_take_load_failed(void) {
  const int v = s_req.load_failed;
  s_req.load_failed = 0;
  return v;
}
int savestate_take_save_failed(void) {
  const int v = s_req.save_failed;
  s_req.save_failed = 0;
  return v;
}
uint32_t savestate_last_save_pc(void) { return s_req.last_save_pc; }

int savestate_resume_pc_ok(uint32_t pc) {
  // Refuses the null and base addresses, misaligned values such as 0x80010002 and the two
  // exception vectors, then asks whether the address can be dispatched. Saving and loading share
  // this test, so a PC that was saved meets the same rule when it is loaded.
  return pc != 0 && pc != 0x80000000u && (pc & 3) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
         psx_is_dispatchable(pc);
}

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
  // Listed in order of preference: the interrupt snapshot's PC when there is one, the caller's
  // hint, the CPU's PC, then the remembered PCs and last the return address in register 31. A
  // source that is absent gives 0, which fails the test and lets the next one be tried.
  const uint32_t candidates[] = {
      psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
      hint,
      cpu ? cpu->pc : 0u,
      compiled_pc(),
      last_pc(),
      0u,  // the netplay rollback's sticky block PC: no rollback engine in this build
      cpu ? cpu->gpr[31] : 0u,
  };
  for (uint32_t pc : candidates)
    if (savestate_resume_pc_ok(pc)) return pc;
  return 0;
}

void savestate_poll_impl(CPUState* cpu, uint32_t hint) {
  // With nothing queued the poll costs three tests and does not count towards polls.
  if (s_req.save_pending < 0 && s_req.load_pending < 0 && !s_req.checkpoint) return;
  s_req.polls++;
  // The tests down to the guest-time one only record why they wait and return, leaving the whole
  // queue for a later poll. The reason left in wait is from the latest poll.
  if (psx_mod_function_entry_active()) {
    s_req.wait = "mod_callback";
    return;
  }
  if (!saves::mod_snapshot_ready()) {
    s_req.wait = "mod_snapshot";
    return;
  }
  if (psx_snapshot_host_call_depth() || func_override_active() || g_psx_guest_time_frozen) {
    s_req.wait = "host_continuation";
    return;
  }
  s_req.wait = "resume_pc";
  if (s_req.checkpoint && cpu) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    if (save_rule(cpu, hint, pc, safe)) {
      const SavestateCheckpointFn fn = s_req.checkpoint;
      // Cleared before the call, so the callback may queue the next checkpoint itself. The CPU
      // copy lives on this stack frame, and the callback must not keep its address.
      s_req.checkpoint = nullptr;
      set_pending();
      CPUState copy = *cpu;
      copy.pc = pc;
      fn(&copy, bios_checksum(), entry_pc(), pc);
    } else if (!s_req.checkpoint_deferred_logged) {
      // Logged once per checkpoint, since the same miss can recur at many polls; a new request
      // resets the mark.
      s_req.checkpoint_deferred_logged = 1;
      psx_log_problem("savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)", hint, cpu->pc);
    }
  }
  if (s_req.save_pending >= 0) {
    save_step(cpu, hint);
    if (s_req.save_pending >= 0) return;  // deferred: the load waits too
  }
  // Reached in the same poll once the save has been written or has failed, so with both queued the
  // save captures the machine as it was before the load.
  if (s_req.load_pending >= 0) load_step(cpu, hint);
}

// The function must count in milliseconds, as the deferral limit is compared with it; null goes
// back to the platform's monotonic clock.
void savestate_set_clock(uint64_t (*fn)(void)) { s_clock = fn; }

}  // extern "C"
