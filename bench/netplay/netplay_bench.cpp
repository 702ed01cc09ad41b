// The host-profile gate: packets handled per second of host time while two
// gates with full profiles (eight rules, 55 chunks each) agree, counting
// every packet produced and every packet noted. Goal: at least 10,000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/netplay_host_gate.h"

namespace {

// The index gives each rule its own name, priority and digest. The digest bytes are i + 1, so rule
// 0 has 0x01 throughout and no digest is all zero.
PsxHostRule make_rule(int i) {
  PsxHostRule r{};
  std::snprintf(r.name, sizeof r.name, "rule-%d", i);
  r.version = 1;
  r.priority = static_cast<uint32_t>(i);
  r.requirement_count = 1;
  std::memset(r.digest, i + 1, sizeof r.digest);
  r.requirements[0] = {2, 1u << 2, 0};
  return r;
}

void BM_GateAgreement(benchmark::State& state) {
  std::vector<PsxHostRule> rules;
  for (int i = 0; i < 8; ++i) rules.push_back(make_rule(i));
  // The set points into the vector's storage, so rules must not grow after this line and must
  // outlive the gates' use of it.
  const PsxHostRuleSet set{rules.data(), 8};
  PsxHostCpu cpu;
  psx_host_cpu_unknown(&cpu);
  uint8_t identity[32], nonce[32], tid_a[16], tid_b[16];
  std::memset(identity, 0x11, sizeof identity);
  std::memset(nonce, 0x22, sizeof nonce);
  std::memset(tid_a, 0x33, sizeof tid_a);
  std::memset(tid_b, 0x44, sizeof tid_b);
  PsxHostCaps caps;
  psx_host_caps_init(&caps, &cpu, 3, 3, identity);
  for (const PsxHostRule& r : rules) psx_host_caps_offer(&caps, &r, 2);
  static NpHostGate a, b;
  uint64_t packets = 0;
  for (auto _ : state) {
    // Both gates get the same capabilities, rules and nonce; only the index, 0 or 1, and the last
    // identifier differ. Initialising them in each round makes the agreement start from nothing.
    np_host_gate_init(&a, &caps, &set, 0b11, 0, nonce, tid_a);
    np_host_gate_init(&b, &caps, &set, 0b11, 1, nonce, tid_b);
    // A pass sends one packet each way, and the last argument of note is the sender's index. The
    // loop has no limit of its own: it ends only when both gates are ready.
    while (!(np_host_gate_ready(&a) && np_host_gate_ready(&b))) {
      NpHostGatePacket p;
      np_host_gate_packet(&a, &p);
      np_host_gate_note(&b, &p, 0);
      np_host_gate_packet(&b, &p);
      np_host_gate_note(&a, &p, 1);
      packets += 2;
    }
  }
  if (!np_host_gate_ready(&a)) state.SkipWithError("the gates did not agree");
  state.counters["packets_per_second"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GateAgreement)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
