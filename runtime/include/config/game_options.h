// Game options: option values that a game keeps only in console RAM, kept
// across runs in a small text file (the options file).
//
// game_options.toml, beside game.toml, lists the options:
//   [[option]] name = "...", addr = "0x8001....", size = 1 or 2,
//              init_store_pc = "0x...", min = .., max = ..
// The options file, in the state folder, named "<game id>.options":
//   # Persistent game options. Written by the runtime on exit.
//   format_version=1
//   <name>=<unsigned value>       one line per option
// A file of a newer format is neither used nor overwritten. The file is
// replaced atomically, so a crash during a save leaves the previous one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <filesystem>
#include <string>
#include <vector>

namespace TavrunV4 {

struct GameOption {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 1;  // 1 or 2 bytes
  uint32_t init_store_pc = 0;
  bool has_range = false;  // max was given
  int64_t min = 0;
  int64_t max = 0;
};

// Reads game_options.toml. An empty or missing path gives an empty list;
// any problem in the file throws (std::runtime_error or toml11's error).
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

// "<state_dir>/<game id>.options" ("game" for an empty id). The id must be
// made of A-Z, a-z, 0-9, '.', '_' and '-' only (it becomes a file name);
// false and the reason otherwise.
bool game_options_file_path(const std::filesystem::path& state_dir, const std::string& game_id,
                            std::filesystem::path& out, std::string& error);

}  // namespace TavrunV4

extern "C" {
#endif

#define GAME_OPTIONS_MAX 32
#define GAME_OPTIONS_PATH_MAX 1023 /* longest accepted options-file path */
#define GAME_OPTIONS_NAME_MAX 31   /* longest accepted option name */

/* How the save and the status report read guest bytes (psx_read_byte).
   Until it is set, nothing is saved. */
void game_options_set_memory_reader(uint8_t (*read_byte)(uint32_t addr));

/* Registers min(count, 32) options and loads the options file. mins and maxs
   may be null (INT32_MIN / INT32_MAX). A path or a name that is too long is
   refused with a log line and nothing is registered. Returns 1 when options
   are armed, 0 when the table was only cleared or the call refused. */
int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes,
                           const char* const* names, const int32_t* mins, const int32_t* maxs,
                           int count);

/* The loaded value of the option at addr (physical match), else value. */
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

/* Writes the options file from guest memory. Call it in orderly shutdown,
   while guest memory is still alive (not from atexit). Returns 1 when a file
   was written, 0 when nothing needed writing or the write failed. */
int game_options_save_now(void);

/* Status for the debug server: one JSON object, NUL-terminated, never longer
   than capacity - 1 characters; returns the number of characters written.
   Options that do not fit are left out. */
int game_options_debug_json(char* out, int capacity);

#ifdef __cplusplus
}
#endif
