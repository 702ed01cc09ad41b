// The list of states and replays a session can start from, for the
// launcher's start panel, and the hand-off of the choice to the runtime.
//
// The scan reads the save folders itself (the slot module is not
// configured before the game starts): state images of both BIOS folders
// with their thumbnails, and replay files, newest first, at most 24 of
// each, each marked when another build of the game made it. The choice
// goes to the runtime through PSX_LOAD_SLOT (a state slot) or
// PSX_REPLAY_FILE (a replay; this build plays no replays, so such a start
// is a start from power-on). Runs on the launcher's thread, before the
// game starts; it shares no state with the emulation thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_START_MAX_STATES 24
#define PSX_START_MAX_REPLAYS 24
#define PSX_START_MAX_ENTRIES 48
#define PSX_START_LABEL_BYTES 96
#define PSX_START_PATH_BYTES 512
#define PSX_START_VALUE_BYTES 520

enum PsxStartKind { PSX_START_POWER_ON = 0, PSX_START_STATE = 1, PSX_START_REPLAY = 2 };
enum PsxStartBuild { PSX_START_BUILD_UNCHECKED = 0, PSX_START_BUILD_SAME = 1, PSX_START_BUILD_OTHER = 2 };

// One row of the list, zero-filled before it is set.
typedef struct LauncherStartEntry {
  int32_t kind;   // PsxStartKind
  int32_t slot;   // state: 0-11; replay: -1
  int32_t disc;   // 0: no disc part in the name (and every replay)
  int32_t build;  // PsxStartBuild
  uint32_t from_power_on;  // replays
  uint32_t frames;         // replays
  int64_t time;            // modification time, seconds since 1970
  char label[PSX_START_LABEL_BYTES];
  char path[PSX_START_PATH_BYTES];
  char thumb_path[PSX_START_PATH_BYTES];  // "" when there is no thumbnail
  uint32_t thumb_offset;                  // pixels: width * height u32 0xAARRGGBB, rows top down
  uint32_t thumb_width, thumb_height;
} LauncherStartEntry;

typedef struct LauncherStartStats {
  int32_t build_hash_known;
  int32_t states_of_other_programs;  // another BIOS folder or another entry PC than the newest state
  int32_t states_dropped;            // beyond the first 24
  int32_t replays_dropped;           // beyond the first 24
} LauncherStartStats;

// Scans saves_dir ("scph1001" and "openbios" state folders, "replays") with
// the build hash from game_dir; returns the entries written (states, then
// replays). Null or empty saves_dir, null entries or capacity < 1: 0. The
// stats (may be null) are always set.
int psx_start_scan(const char* saves_dir, const char* game_dir, LauncherStartEntry* entries, int capacity,
                   LauncherStartStats* stats);
// The game build's code-generator hash: 1 and *out when found. Without a
// hash file in game_dir, the running build's own hash when one was set.
int psx_start_codegen_hash(const char* game_dir, uint32_t* out);
// The running build's own hash, the one its save states carry (0: none),
// for a program whose folder holds no hash file.
void psx_start_set_build_hash(uint32_t hash);

// What read_replay learns of a replay file.
typedef struct PsxReplayInfo {
  uint32_t frames;
  int from_power_on;
  int has_build_hash;
  uint32_t build_hash;
  char title[PSX_START_LABEL_BYTES + 1];  // up to 96 bytes and a zero; "" when there is none
  uint32_t thumb_offset;              // 0 when there is none
  uint32_t thumb_width, thumb_height;
} PsxReplayInfo;
// 1 when the file follows every rule of the replay format.
int psx_start_read_replay(const char* path, PsxReplayInfo* info);
// The same rules on bytes already read: head holds the file's first
// head_len bytes (at least the header and the metadata), file_size is the
// length of the whole file.
int psx_start_parse_replay(const void* head, size_t head_len, uint64_t file_size, PsxReplayInfo* info);
// 1 when a replay file's stem ("<id>-boot-YYYYMMDD-HHMMSSZ[-N]") is valid.
int psx_start_parse_replay_name(const char* stem);

// The launcher's choice: a state slot, a replay path or power-on.
typedef struct PsxStartChoice {
  int32_t kind;  // PsxStartKind
  int32_t slot;
  const char* path;
} PsxStartChoice;
// The hand-off record: PSX_LOAD_SLOT then PSX_REPLAY_FILE; an empty value
// means the variable is not to be set.
typedef struct PsxStartFromVars {
  struct {
    const char* name;
    char value[PSX_START_VALUE_BYTES];
  } var[2];
} PsxStartFromVars;
// Fills the record for the choice (clear nonzero, or a null choice: both
// empty) without touching the environment.
void psx_start_from_vars(const PsxStartChoice* choice, int clear, PsxStartFromVars* out);
// Sets the variables of the choice; a variable without a value is removed
// only when this module set it earlier (the player's own stays).
void psx_start_from_apply(const PsxStartChoice* choice, int clear);

#ifdef __cplusplus
}
#endif
