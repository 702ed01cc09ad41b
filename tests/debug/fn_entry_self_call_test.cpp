// The function trace on a compiled function that calls itself, while every
// safe point finds work pending (a host request that stays raised), so
// that each safe point takes the full check. After such a check at a call
// or a return, compiled code that restarted at the target inside its own
// function would run the call without the dispatcher and the trace would
// miss it. The reference is the program's own count of entries and the
// host's evaluation of the function.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "debug/debug_protocol.h"
#include "guest_core.h"
#include "psx_cpu.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kStack = 0x801FFF00u;
constexpr uint32_t kDepth = 150;

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r ? r : "", r ? n : 0), nullptr, false);
}

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

// The guest function, evaluated by the host.
uint32_t down(uint32_t n) {
  if (n == 0) return 1u;
  const uint32_t r = down(n - 1u);
  return (r ^ (r >> 7)) * 3u + n;
}

uint64_t s_served = 0;
void count_request(CPUState*, uint32_t) { ++s_served; }

// Runs the program for depth kDepth; with pending set, every safe point
// finds the host request raised.
GuestRun run(CPUState* cpu, bool pending) {
  core_boot(cpu);
  psx_write_word(0x80180018u, kDepth);
  s_served = 0;
  psx_set_host_request_service(pending ? count_request : nullptr);
  g_psx_host_request_pending = pending ? 1 : 0;
  GuestRun r = core_run_exe(cpu, GUEST_EXE, kStack, 2);
  g_psx_host_request_pending = 0;
  psx_set_host_request_service(nullptr);
  return r;
}

TEST(FnEntrySelfCall, EveryEntryIsReportedWhenTheSafePointsFindWorkPending) {
  CPUState cpu;
  // Trace off: the program's own answer, and with work pending the same.
  const GuestRun quiet = run(&cpu, false);
  ASSERT_TRUE(quiet.ok) << quiet.error;
  ASSERT_EQ(quiet.results.size(), 2u);
  EXPECT_EQ(quiet.results[0], down(kDepth));
  EXPECT_EQ(quiet.results[1], kDepth + 1);
  const GuestRun busy_off = run(&cpu, true);
  ASSERT_TRUE(busy_off.ok) << busy_off.error;
  EXPECT_EQ(busy_off.results, quiet.results);
  EXPECT_GT(s_served, kDepth) << "the safe points took the full check";

  ASSERT_EQ(command("{\"cmd\":\"fn_filter\"}")["active"], 1);
  ASSERT_EQ(command("{\"cmd\":\"fn_clear\"}")["ok"], true);
  const GuestRun traced = run(&cpu, true);
  ASSERT_TRUE(traced.ok) << traced.error;
  EXPECT_EQ(traced.results, quiet.results);
  EXPECT_GT(s_served, kDepth);

  const auto stats = command("{\"cmd\":\"fn_stats\"}");
  const uint64_t entries_total = stats["entry_total"], exits_total = stats["exit_total"];
  std::vector<nlohmann::json> entries, exits;
  for (const char* cmd : {"fn_entry_dump", "fn_exit_dump"}) {
    const auto r = command(std::string("{\"cmd\":\"") + cmd + "\",\"seq_lo\":\"0\",\"count\":2048}");
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 200);
    for (const auto& e : r["entries"]) (std::string(cmd) == "fn_entry_dump" ? entries : exits).push_back(e);
  }
  ASSERT_EQ(entries.size(), entries_total);
  ASSERT_EQ(exits.size(), exits_total);

  // The outermost call is the one with the full depth as its argument; the
  // function is the one it entered. Every level is reported once, with its
  // argument one less than its caller's, and returns the host's value.
  uint32_t fn = 0;
  for (const auto& e : entries)
    if (hex(e["a0"]) == kDepth) fn = hex(e["func"]);
  ASSERT_NE(fn, 0u);
  std::map<uint64_t, const nlohmann::json*> exit_of;
  for (const auto& x : exits) exit_of[x["seq"].get<uint64_t>()] = &x;
  std::map<uint32_t, int> seen_arg;
  uint32_t calls = 0, next_arg = kDepth;
  for (const auto& e : entries) {
    if (hex(e["func"]) != fn) continue;
    ++calls;
    const uint32_t a0 = hex(e["a0"]);
    EXPECT_EQ(a0, next_arg) << "entry " << calls;
    next_arg = a0 - 1;
    ++seen_arg[a0];
    const auto it = exit_of.find(e["exit_seq"].get<uint64_t>());
    ASSERT_NE(it, exit_of.end()) << "the return of the call with argument " << a0;
    EXPECT_EQ(hex((*it->second)["v0"]), down(a0)) << "argument " << a0;
  }
  EXPECT_EQ(calls, kDepth + 1) << "one entry per level, as the program counted";
  EXPECT_EQ(seen_arg.size(), kDepth + 1);
  EXPECT_EQ(stats["unmatched_returns"], 0);

  EXPECT_EQ(command("{\"cmd\":\"fn_disable\"}")["active"], 0);
}

}  // namespace
