// The command registry. One process-wide table created on first use; its
// mutex covers lookups and changes only, never a handler's run.
#include "mods/mod_commands.h"

#include <cstring>
#include <mutex>

namespace {

// Maps command names to handlers in a small fixed table. Registering adds or replaces an entry,
// and running copies the handler out under the lock and calls it after release, so a handler may
// itself register or run commands.
constexpr int kMaxCommands = 16;
constexpr size_t kNameBytes = 64;  // with the terminating NUL

struct Command {
  char name[kNameBytes];
  PsxModCommandHandler handler;
};

struct CommandRegistry {
  std::mutex lock;
  Command entries[kMaxCommands] = {};
  int count = 0;
};

CommandRegistry& mod_command_registry() {
  static CommandRegistry registry;
  return registry;
}

}  // namespace

void TavrunV4::mod_clear_commands_for_tests() {
  CommandRegistry& r = mod_command_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Old entries stay in the array but are out of reach, since the searches stop at count.
  r.count = 0;
}

extern "C" {

int psx_mod_register_command(const char* name, PsxModCommandHandler handler) {
  if (!name || !*name || !handler) return 0;
  // The longest name accepted is 63 characters; longer ones are refused, not cut.
  const size_t length = strnlen(name, kNameBytes);
  if (length >= kNameBytes) return 0;
  CommandRegistry& r = mod_command_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Searched before the capacity check, so a known name can get a new handler even when all 16
  // entries are taken.
  for (int i = 0; i < r.count; ++i)
    if (std::strcmp(r.entries[i].name, name) == 0) {
      r.entries[i].handler = handler;
      return 1;
    }
  if (r.count == kMaxCommands) return 0;
  std::memcpy(r.entries[r.count].name, name, length + 1);
  r.entries[r.count].handler = handler;
  ++r.count;
  return 1;
}

int psx_mod_run_command(const char* name, const char* args, char* out, int out_capacity) {
  if (!out || out_capacity <= 0) return -1;
  PsxModCommandHandler handler = nullptr;
  {
    CommandRegistry& r = mod_command_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (name)
      for (int i = 0; i < r.count; ++i)
        if (std::strcmp(r.entries[i].name, name) == 0) {
          handler = r.entries[i].handler;
          break;
        }
  }
  // Done before the lookup result is tested, so an unknown command also leaves an empty string.
  out[0] = '\0';
  if (!handler) return -1;
  const int result = handler(args ? args : "", out, out_capacity);
  out[out_capacity - 1] = '\0';
  return result;
}

}  // extern "C"
