// The named counter table. Names are copied on first use, so a plugin may
// pass a text it builds on the stack; the copies never move, which keeps
// the pointers the snapshot hands out valid for the process.
#include "mods/mod_counters.h"

#include "mods/mod_hooks.h"

#include <mutex>
#include <string>

namespace {

constexpr int kMaxCounters = 128;

struct Counter {
  std::string name;
  uint64_t value = 0;
  // The hook layer's vertical-blank count at the last addition.
  uint64_t last_vblank = 0;
};

struct Counters {
  std::mutex lock;
  Counter entries[kMaxCounters];
  int count = 0;
  uint64_t overflow = 0;
};

Counters& counters() {
  static Counters c;
  return c;
}

}  // namespace

extern "C" void psx_mod_counter_add(const char* name, uint32_t delta) {
  if (!name || !*name) return;
  Counters& c = counters();
  std::lock_guard<std::mutex> hold(c.lock);
  for (int i = 0; i < c.count; ++i)
    if (c.entries[i].name == name) {
      c.entries[i].value += delta;
      c.entries[i].last_vblank = mod_runtime_vblanks();
      return;
    }
  if (c.count == kMaxCounters) {
    c.overflow += delta;
    return;
  }
  c.entries[c.count].name = name;
  c.entries[c.count].value = delta;
  c.entries[c.count].last_vblank = mod_runtime_vblanks();
  ++c.count;
}

extern "C" int psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* last_vblanks, int capacity,
                                         uint64_t* overflow) {
  Counters& c = counters();
  std::lock_guard<std::mutex> hold(c.lock);
  for (int i = 0; i < c.count && i < capacity; ++i) {
    if (names) names[i] = c.entries[i].name.c_str();
    if (values) values[i] = c.entries[i].value;
    if (last_vblanks) last_vblanks[i] = c.entries[i].last_vblank;
  }
  if (overflow) *overflow = c.overflow;
  return c.count;
}
