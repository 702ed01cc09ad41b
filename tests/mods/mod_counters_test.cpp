// The named counters of the mod function interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mods/mod_counters.h"
#include "mods/mod_hooks.h"

namespace {

struct Snapshot {
  int count = 0;
  uint64_t overflow = 0;
  std::string names[128];
  uint64_t values[128] = {};
};

Snapshot snapshot() {
  Snapshot s;
  const char* names[128];
  s.count = psx_mod_counters_snapshot(names, s.values, nullptr, 128, &s.overflow);
  for (int i = 0; i < s.count && i < 128; ++i) s.names[i] = names[i];
  return s;
}

}  // namespace

TEST(ModCounters, NamesAreCopiedAndTheHundredAndTwentyNinthOverflows) {
  // A name built in a buffer that is then overwritten: the counter keeps
  // its own copy, and an equal text at another address is the same entry.
  char name[32];
  std::snprintf(name, sizeof name, "plugin.%s", "hits");
  psx_mod_counter_add(name, 2);
  std::snprintf(name, sizeof name, "scribbled over");
  psx_mod_counter_add("plugin.hits", 3);
  psx_mod_counter_add(nullptr, 9);
  psx_mod_counter_add("", 9);
  Snapshot s = snapshot();
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.names[0], "plugin.hits");
  EXPECT_EQ(s.values[0], 5u);
  EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr), 1);  // capacity 0: count only

  for (int i = 1; i < 128; ++i) {
    std::snprintf(name, sizeof name, "c%03d", i);
    psx_mod_counter_add(name, 1);
  }
  psx_mod_counter_add("one.too.many", 4);
  psx_mod_counter_add("plugin.hits", 1);  // a known name still counts
  s = snapshot();
  EXPECT_EQ(s.count, 128);
  EXPECT_EQ(s.overflow, 4u);
  EXPECT_EQ(s.names[127], "c127");
  EXPECT_EQ(s.values[0], 6u);
}

TEST(ModCounters, EachAdditionRecordsTheVblankItCameIn) {
  // The count a snapshot reports for "plugin.hits" as its last vblank.
  const auto last_vblank = [] {
    const char* names[128];
    uint64_t lasts[128] = {};
    const int n = psx_mod_counters_snapshot(names, nullptr, lasts, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
      if (std::string(names[i]) == "plugin.hits") return lasts[i];
    return ~uint64_t{0};
  };
  for (int i = 0; i < 2; ++i) mod_runtime_on_vblank();
  const uint64_t first = mod_runtime_vblanks();
  psx_mod_counter_add("plugin.hits", 0);
  EXPECT_EQ(last_vblank(), first);
  for (int i = 0; i < 3; ++i) mod_runtime_on_vblank();
  EXPECT_EQ(last_vblank(), first);  // no addition since
  psx_mod_counter_add("plugin.hits", 1);
  EXPECT_EQ(last_vblank(), first + 3);
}
