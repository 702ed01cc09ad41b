// The disc tray: the one host-side entry through which the in-game menu,
// the reinsert hotkey, the debug server and automatic requests change or
// reinsert the disc in the drive's roster, with its results and a log ring
// of the last 32 calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum CdromTrayResult {
  CDROM_TRAY_OK = 0,
  CDROM_TRAY_NO_ROSTER = 1,
  CDROM_TRAY_OUT_OF_RANGE = 2,
  CDROM_TRAY_NETPLAY = 3,
  CDROM_TRAY_OPEN_FAILED = 4,
};
enum CdromTrayOrigin {
  CDROM_TRAY_MENU = 1,
  CDROM_TRAY_HOTKEY_REINSERT = 2,
  CDROM_TRAY_DEBUG_SELECT = 3,
  CDROM_TRAY_DEBUG_REINSERT = 4,
  CDROM_TRAY_DEBUG_MENU = 5,
  CDROM_TRAY_AUTO = 6,
};

typedef struct PsxDiscTrayLogRecord {
  uint64_t sequence;
  uint64_t cycle;
  int32_t origin;
  int32_t requested;
  int32_t before;
  int32_t after;
  int32_t result;
  int32_t rewind_discarded;
} PsxDiscTrayLogRecord;

// Host hook told about a completed change to another disc.
typedef void (*PsxDiscTrayHostHook)(void* user, int disc, const char* path, int previous);

// disc 0 reinserts the current disc. Returns a CdromTrayResult.
int psx_disc_tray_cycle(int disc, int origin);
// Once per host frame: -1 when nothing was done, else the cycle's result.
int psx_disc_tray_auto_poll(int disc, int requested);
void psx_disc_tray_reset_session(void);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* user);
int psx_disc_tray_disc_count(void);            // 0 for fewer than two discs
int psx_disc_tray_mounted_disc(void);          // 0 for fewer than two discs
const char* psx_disc_tray_disc_path(int n);    // null for fewer than two discs
const char* psx_disc_tray_result_name(int result);
const char* psx_disc_tray_origin_name(int origin);
// Stores the address of the 32-record ring (index = sequence AND 31) in out.
uint64_t psx_disc_tray_log(const PsxDiscTrayLogRecord** out);

#ifdef __cplusplus
}
#endif
