// Immediate-value sites: guest instructions whose 16-bit immediate a plugin
// may swap for one of up to 15 replacements, chosen per selector slot.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A site as game.toml lists it (start-up hands these over once).
typedef struct RodAreImmediateSite {
  uint32_t address;      // guest address of the instruction
  uint32_t expected;     // the whole instruction word the site applies to
  uint32_t group;        // selector slot, 0 to 63
  uint32_t value_count;  // replacements, 1 to 15
  uint16_t values[16];   // variant n is values[n - 1]; the rest are 0
} RodAreImmediateSite;

int psx_mod_immediate_set_sites(const RodAreImmediateSite* sites, int32_t count);
int psx_mod_immediate_site_count(void);
void psx_mod_immediate_reset(void);
int psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);
int psx_mod_set_immediate_selector(uint32_t slot, uint32_t variant);
uint32_t psx_mod_immediate_select(uint32_t slot);
uint32_t psx_mod_immediate_selector(uint32_t slot);
// The word the interpreter executes at address in place of word. The core
// reaches it through the hook table's immediate_patch slot.
uint32_t mod_immediate_patch_word(uint32_t address, uint32_t word);

#ifdef __cplusplus
}
#endif
