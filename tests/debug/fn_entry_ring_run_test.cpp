// The function entry and exit rings on a guest program (the calls program:
// three functions called through a pointer table, fib(15) and
// ackermann(2, 3) by recursion) run on the real runtime, translated and
// interpreted. The reference is the host's own evaluation of the same
// functions: with which arguments each is called and what each returns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/env_switches.h"
#include "debug/debug_protocol.h"
#include "debug/fntrace.h"
#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"

namespace {

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r ? r : "", r ? n : 0), nullptr, false);
}

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
uint32_t fib_calls(uint32_t n) { return n < 2 ? 1 : 1 + fib_calls(n - 1) + fib_calls(n - 2); }
uint32_t ack(uint32_t m, uint32_t n, uint32_t* calls) {
  ++*calls;
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1, calls);
  return ack(m - 1, ack(m, n - 1, calls), calls);
}

// Every record of a ring, read through its dump command a window at a time.
std::vector<nlohmann::json> read_all(const char* cmd, uint64_t total) {
  std::vector<nlohmann::json> rows;
  for (uint64_t lo = 0; lo < total; lo += 2048) {
    const auto r = command(std::string("{\"cmd\":\"") + cmd + "\",\"seq_lo\":\"" + std::to_string(lo) +
                           "\",\"count\":2048}");
    EXPECT_EQ(r["ok"], true) << r.dump().substr(0, 200);
    for (const auto& e : r["entries"]) rows.push_back(e);
  }
  return rows;
}

// One run with the trace on: the stats, both rings read whole, and the
// dispatches it took.
struct TracedRun {
  nlohmann::json stats;
  std::vector<nlohmann::json> entries, exits;
  uint64_t dispatched = 0;
  uint64_t returned = 0, unseen = 0, open = 0;
};

TracedRun traced_run(CPUState* cpu) {
  TracedRun t;
  EXPECT_EQ(command("{\"cmd\":\"fn_clear\"}")["ok"], true);
  core_boot(cpu);
  const uint64_t dispatches = g_disp_tail_seq;
  const GuestRun run = core_run_exe(cpu, GUEST_EXE, 0x801FFF00u, 0);
  EXPECT_TRUE(run.ok) << run.error;
  t.dispatched = g_disp_tail_seq - dispatches;
  t.stats = command("{\"cmd\":\"fn_stats\"}");
  EXPECT_EQ(t.stats["ok"], true);
  const uint64_t entries_total = t.stats["entry_total"], exits_total = t.stats["exit_total"];
  t.entries = read_all("fn_entry_dump", entries_total);
  t.exits = read_all("fn_exit_dump", exits_total);
  EXPECT_EQ(t.entries.size(), entries_total);
  EXPECT_EQ(t.exits.size(), exits_total);
  t.unseen = t.stats["tail_calls"];
  t.open = t.stats["stack_top"];
  return t;
}

// The calls of the run against the host's evaluation. What the compiler
// made of the recursion (how often fib and ackermann call themselves, how
// deep) is its own; what the calls mean is not: each call of the pointer
// table's operations, of fib and of ackermann returns the host's result
// for its arguments, and a recursive call is made by a call of the same
// function with a larger argument, one level up. fib's first call is
// fib(15) (no other call of the program passes 15); the program's last
// call is ackermann's; the operations are the calls from the call site
// that passes 0x01010101. `every_result`: every returned call of fib and
// ackermann is checked, not only the outermost.
void check_against_host(TracedRun& t, bool every_result) {
  const std::vector<nlohmann::json>& entries = t.entries;
  ASSERT_FALSE(entries.empty());
  uint32_t fib_fn = 0, op_site = 0;
  for (const auto& e : entries) {
    if (!fib_fn && hex(e["a0"]) == 15) fib_fn = hex(e["func"]);
    if (!op_site && hex(e["a0"]) == 0x01010101u) op_site = hex(e["ra"]);
  }
  const uint32_t ack_fn = hex(entries.back()["func"]);
  ASSERT_NE(fib_fn, 0u);
  ASSERT_NE(op_site, 0u);
  ASSERT_NE(fib_fn, ack_fn);
  std::map<uint64_t, const nlohmann::json*> exit_of;
  for (const auto& x : t.exits) exit_of[x["seq"].get<uint64_t>()] = &x;
  std::map<uint32_t, uint32_t> arg_at_depth;  // the newest fib or ackermann argument a0 per depth
  uint32_t op_calls = 0, fib_calls = 0, ack_calls = 0;
  t.returned = 0;
  for (const auto& e : entries) {
    const uint32_t f = hex(e["func"]), a0 = hex(e["a0"]), a1 = hex(e["a1"]);
    const uint32_t depth = e["depth"];
    const auto it = exit_of.find(e["exit_seq"].get<uint64_t>());
    const bool seen = it != exit_of.end();
    if (seen) {
      const nlohmann::json& x = *it->second;
      EXPECT_EQ(hex(x["func"]), f);
      EXPECT_EQ(x["entry_seq"], e["seq"]);
      EXPECT_EQ(x["depth"], e["depth"]);
      ++t.returned;
    }
    const uint32_t v0 = seen ? hex((*it->second)["v0"]) : 0;
    if (hex(e["ra"]) == op_site) {
      const uint32_t i = a1 - 1;
      ASSERT_LT(i, 12u);
      EXPECT_EQ(a0, i * 0x01010101u);
      const uint32_t expect = i % 3 == 0   ? a0 + a1
                              : i % 3 == 1 ? a0 * 3u + a1
                                           : (a0 << (a1 & 31)) | (a0 >> ((32 - a1) & 31));
      ASSERT_TRUE(seen) << "operation " << i;
      EXPECT_EQ(v0, expect) << "operation " << i;
      ++op_calls;
    } else if (f == fib_fn || f == ack_fn) {
      // The outermost calls come from calls_cases, each from its own site:
      // their returns are theirs. (Translated, inside the recursion a call
      // the compiled code makes to its own function at a safe point with
      // work pending may restart the function without the dispatcher; the
      // next return from that site and stack is then taken for the older
      // call.)
      const bool outermost = f == fib_fn ? a0 == 15 : (a0 == 2 && a1 == 3 && depth == 3);
      if (outermost) { ASSERT_TRUE(seen); }
      if (f == fib_fn) {
        if (seen && (outermost || every_result)) { EXPECT_EQ(v0, fib(a0)) << "fib(" << a0 << ")"; }
        ++fib_calls;
      } else {
        ASSERT_LE(a0, 2u);
        uint32_t n = 0;
        if (seen && (outermost || every_result)) {
          EXPECT_EQ(v0, ack(a0, a1, &n)) << "ack(" << a0 << ", " << a1 << ")";
        }
        ++ack_calls;
      }
      const auto parent = arg_at_depth.find(depth - 1);
      if (parent != arg_at_depth.end() && (f == fib_fn ? a0 != 15 : !(a0 == 2 && a1 == 3))) {
        EXPECT_LT(a0, f == fib_fn ? parent->second : parent->second + 1) << "called by a larger argument";
      }
      arg_at_depth[depth] = a0;
    }
  }
  EXPECT_EQ(op_calls, 12u);
  EXPECT_GT(fib_calls, 15u);
  EXPECT_GT(ack_calls, 3u);
  EXPECT_EQ(t.stats["unmatched_returns"], 0);
  EXPECT_EQ(t.stats["stack_overflows"], 0);
  EXPECT_GT(t.returned * 2, entries.size()) << "most returns are seen";
  EXPECT_EQ(t.returned, t.stats["exit_total"].get<uint64_t>()) << "each exit record closes one entry";
  EXPECT_EQ(t.returned + t.open + t.unseen, entries.size()) << "every call returned, ended unseen, or is still open";

  // The newest entries as freeze_check counts them: the last 256 calls are
  // ackermann's, after the tail of fib's.
  const auto check = command("{\"cmd\":\"freeze_check\",\"window\":256}");
  ASSERT_FALSE(check.is_discarded());
  EXPECT_EQ(check["fn_entry_total"], entries.size());
  EXPECT_EQ(check["recent_total"], 256);
  uint32_t in_tail = 0;
  for (size_t i = entries.size() - 256; i < entries.size(); ++i) in_tail += hex(entries[i]["func"]) == ack_fn;
  bool saw_ack = false;
  for (const auto& h : check["hist"])
    if (hex(h["func"]) == ack_fn) {
      saw_ack = true;
      EXPECT_EQ(h["count"], in_tail);
    }
  EXPECT_TRUE(saw_ack) << check["hist"].dump();
}

// The program in the registration's mode (translated, or every dispatch
// interpreted under PSX_FORCE_INTERP): its calls match the host's
// evaluation; translated, also against an interpreted run.
TEST(FnEntryRingRun, CallsAndReturnsMatchTheHostsEvaluationInBothModes) {
  const bool interpreted = psx_env_flag(PSX_ENV_FORCE_INTERP, 0) != 0;
  CPUState cpu;
  core_boot(&cpu);
  EXPECT_EQ(command("{\"cmd\":\"fn_entry_dump\"}")["error"], "not initialized") << "no ring before the trace is on";

  // Off: the compiled functions call each other directly, past the
  // dispatcher; interpreted, the interpreter follows them.
  uint64_t dispatches = g_disp_tail_seq;
  GuestRun off = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 0);
  ASSERT_TRUE(off.ok) << off.error;
  const uint64_t dispatched_off = g_disp_tail_seq - dispatches;

  const auto on = command("{\"cmd\":\"fn_filter\",\"id\":3}");
  EXPECT_EQ(on["active"], 1);
  TracedRun run = traced_run(&cpu);
  SCOPED_TRACE(interpreted ? "interpreted" : "translated");
  check_against_host(run, interpreted);
  if (interpreted) {
    // The interpreter follows every call itself and reports each; nothing
    // but the program's own entry is dispatched.
    EXPECT_EQ(run.dispatched, dispatched_off);
    EXPECT_EQ(run.stats["direct_seen"].get<uint64_t>() + 2, run.entries.size())
        << "every call but the program's entry (dispatched) and main's jump on to calls_cases was reported";
  } else {
    // Translated, the direct calls take the dispatcher while the trace is on.
    EXPECT_LT(dispatched_off * 2, run.dispatched);
  }

  // Translated, the same program interpreted in the same process (the
  // interpreted registration runs no compiled code): both runs account for
  // their calls alike.
  uint64_t entries_total = run.entries.size();
  if (!interpreted) {
    dirty_ram_set_force_interp(1);
    TracedRun other = traced_run(&cpu);
    dirty_ram_set_force_interp(0);
    {
      SCOPED_TRACE("interpreted in the translated registration");
      check_against_host(other, true);
    }
    EXPECT_EQ(other.entries.size(), run.entries.size());
    EXPECT_EQ(other.returned, run.returned);
    EXPECT_EQ(other.unseen, run.unseen);
    EXPECT_EQ(other.open, run.open);
    entries_total = other.entries.size();
  }

  // Off again: nothing more is recorded, direct calls come back.
  EXPECT_EQ(command("{\"cmd\":\"fn_disable\"}")["active"], 0);
  core_boot(&cpu);
  dispatches = g_disp_tail_seq;
  ASSERT_TRUE(core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 0).ok);
  EXPECT_EQ(g_disp_tail_seq - dispatches, dispatched_off);
  EXPECT_EQ(command("{\"cmd\":\"fn_stats\"}")["entry_total"], entries_total);
}

}  // namespace
