// Named counters of the mod function interface: at most 128, in order of
// first use, then an overflow total. Names are copied, so a plugin may pass
// a text it builds on the stack.
#include <array>
#include <cstring>
#include <string>

#include "mods/mod_hooks.h"

namespace {

constexpr int kMaxCounters = 128;

struct Counter {
  std::string name;
  uint64_t value = 0;
  uint64_t last_vblank = 0;
};

std::array<Counter, kMaxCounters>& counters() {
  static std::array<Counter, kMaxCounters> c;
  return c;
}
int s_count = 0;
uint64_t s_overflow = 0;

}  // namespace

extern "C" {

void psx_mod_counter_add(const char* name, uint32_t delta) {
  if (!name || !*name) return;
  std::array<Counter, kMaxCounters>& c = counters();
  for (int i = 0; i < s_count; ++i)
    if (c[i].name == name) {
      c[i].value += delta;
      c[i].last_vblank = mod_runtime_vblanks();
      return;
    }
  if (s_count == kMaxCounters) {
    s_overflow += delta;
    return;
  }
  c[s_count++] = {name, delta, mod_runtime_vblanks()};
}

int psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow) {
  const std::array<Counter, kMaxCounters>& c = counters();
  for (int i = 0; i < s_count && i < capacity; ++i) {
    if (names) names[i] = c[i].name.c_str();
    if (values) values[i] = c[i].value;
    if (last_vblanks) last_vblanks[i] = c[i].last_vblank;
  }
  if (overflow) *overflow = s_overflow;
  return s_count;
}

}  // extern "C"
