// The one-sentence texts a player is shown when a match cannot start or
// ends early, and the two rules that keep both peers' consoles identical:
// the settlement of the boot mode and the grace of a boot-digest mismatch.
// Pure functions without state.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetplayBootMode {
  int32_t bios_hle;        // the BIOS runs as high-level emulation
  int32_t hle_keep_intro;  // high-level BIOS keeps the start-up intro
  int32_t boot_flag_c;     // start-up's third boot option
} NetplayBootMode;

// The sentence of a match-end reason key ("netplay_link_stall", ...), or
// null for a null or unknown key (exact, case-sensitive).
const char* netplay_exit_reason_text(const char* key);
// The start-failure sentence of a transport error into out (truncated to
// out_size; nothing when out is null or out_size 0). code -3 with stage 1
// (UDP port), 2 (listen address), 3 (socket), 4 (peer address); -4 the
// online connection. sys_text is shown only when it is 1..80 printable
// ASCII characters.
void netplay_start_failure_text(int code, int netplay_built, const char* bind, const char* peer, int stage,
                                int sys_error, const char* sys_text, char* out, size_t out_size);
// current takes agreed's flags as 0/1; 1 when any flag differed.
int netplay_boot_mode_settle(const NetplayBootMode* agreed, NetplayBootMode* current);
// 1 when a mismatch held since since_ms (0: none) has lasted grace_ms by
// now_ms, in wrapping 32-bit milliseconds.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t grace_ms);

#ifdef __cplusplus
}
#endif
