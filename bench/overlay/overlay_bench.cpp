// Guest code run from an overlay shard loaded at run time against the same
// code translated with the program at build time, in one run: the shard is
// built from the overlay's bytes with the code generator and the system
// compiler, loaded when dispatch first meets it, and both are called
// through the dispatcher. shard_ratio = build-time time / shard time per
// call (1.0: as fast).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../bench_realtime.h"
#include "guest_core.h"
#include "core/memory.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_loader.h"
#include "platform/time.h"
#include "psx_cpu.h"
#include "psx_dispatch.h"

namespace {

constexpr uint32_t kSentinel = 0x8000FFF0u, kOverlay = 0x80100000u;

CPUState g_cpu;

// Runs the guest function n times and returns the guest cycles spent. The registers are set before
// every call because guest code may change them. By the MIPS convention they are two arguments,
// the stack pointer and the return address, the last being the same kSentinel that the dispatcher
// gets. The first argument starts again at 0x12345 each time, so both sides of a comparison see
// the same inputs.
uint64_t call(uint32_t entry, int n) {
  const uint64_t c0 = psx_cycle_count;
  for (int i = 0; i < n; ++i) {
    g_cpu.gpr[4] = 0x12345u + uint32_t(i);
    g_cpu.gpr[5] = 40;
    g_cpu.gpr[31] = kSentinel;
    g_cpu.gpr[29] = 0x801FFF00u;
    psx_dispatch_call(&g_cpu, entry, kSentinel);
  }
  return psx_cycle_count - c0;
}

void BM_ShardAgainstBuildTime(benchmark::State& state) {
  core_boot(&g_cpu);
  GuestRun r = core_run_exe(&g_cpu, GUEST_EXE, 0x801FFF00u, 2);
  if (!r.ok) {
    state.SkipWithError(("the program did not run: " + r.error).c_str());
    return;
  }
  // The guest program reports the address of its own build-time copy of the function as its first
  // result.
  const uint32_t static_entry = r.results[0];
  // The overlay's bytes into RAM above the program, and its shard.
  std::ifstream f(OVERLAY_BLOB, std::ios::binary);
  const std::vector<char> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The copy goes through the guest's memory write in whole words, and the bound keeps memcpy
  // inside the blob: 10 bytes give two words. memcpy also avoids any alignment demand on the byte
  // buffer.
  for (size_t i = 0; i + 4 <= blob.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, &blob[i], 4);
    psx_write_word(kOverlay + uint32_t(i), w);
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tav_overlay_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  char tier[1024];
  // The loader is later initialised with the same cache root, name and number, so the shard has to
  // be built into the directory this call derives from them.
  overlay_cache_tier_dir((dir / "cache").c_str(), "BENCH", "gcc", 0, tier, sizeof tier);
  overlay_cache_make_private_dir(tier);
  {
    std::ofstream(dir / "ov.bin", std::ios::binary).write(blob.data(), std::streamsize(blob.size()));
  }
  // The base, the entry and the file name are written out as text and must follow kOverlay:
  // 00100000 is 0x80100000 without its segment bits.
  const std::string cmd = std::string(TAV_CODEGEN) + " --kind shard --input " + (dir / "ov.bin").string() +
                          " --base 0x80100000 --entry 0x80100000 --out-dir " + dir.string() +
                          " --name ov --build-shard " + tier + "/00100000_00000000.so --runtime-include "
                          TAVRUN_SOURCE_DIR "/runtime/include > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("the shard could not be built");
    return;
  }
  overlay_loader_init((dir / "cache").c_str(), "BENCH", 0);
  // A few untimed calls on each side load the shard before measuring, as loading happens on first
  // dispatch. If the counter stands still, the overlay ran some other way and the ratio would not
  // describe the shard, so the benchmark stops.
  uint64_t native0 = 0, native1 = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  call(kOverlay, 4);
  call(static_entry, 4);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (native1 == native0) {
    state.SkipWithError(("the shard did not run: " + std::string(overlay_loader_last_msg())).c_str());
    return;
  }
  constexpr int kCalls = 2000;
  uint64_t ns_static = 0, ns_shard = 0, cycles = 0;
  for (auto _ : state) {
    uint64_t t0 = plat_mono_ns();
    // Cycles are summed over both sides, so the real-time figure covers them together; only the
    // two nanosecond sums keep them apart. The reading t1 ends one span and starts the next.
    cycles += call(static_entry, kCalls);
    uint64_t t1 = plat_mono_ns();
    cycles += call(kOverlay, kCalls);
    uint64_t t2 = plat_mono_ns();
    ns_static += t1 - t0;
    ns_shard += t2 - t1;
  }
  // The build-time side is on top, so a slower shard gives less than 1: 900 us against 1000 us is
  // 0.9.
  state.counters["shard_ratio"] = ns_shard ? double(ns_static) / double(ns_shard) : 0.0;
  tavbench::report_realtime(state, double(cycles), tavbench::kCpuHz);
  // The loader lets go of the shard before the directory it was loaded from is removed.
  overlay_loader_reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ShardAgainstBuildTime)->Unit(benchmark::kMillisecond);

// Packs three bytes into 24 bits and writes them as four characters, with '=' for bytes that are
// not there: the single byte 0x4D gives "TQ==". Empty input gives an empty string, and the 65536
// bytes of the region give 87384 characters.
std::string base64(const std::vector<uint8_t>& d) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < d.size(); i += 3) {
    const uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < d.size() ? uint32_t(d[i + 1]) << 8 : 0) |
                       (i + 2 < d.size() ? d[i + 2] : 0);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < d.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < d.size() ? k[v & 63] : '=';
  }
  return out;
}

// A 64 KB overlay (the overlay's code in 32 copies, each an entry) through
// the whole background pipeline: the compiler child, publication, the
// prepare thread and the commit on the polling thread. publish_s is the
// host time from the request to the committed shard; poll_max_us the
// longest single poll, which is all the frame loop ever spends on it.
void BM_Publish64K(benchmark::State& state) {
  std::ifstream f(OVERLAY_BLOB, std::ios::binary);
  const std::vector<char> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> region(0x10000, 0);
  std::string seeds;
  for (uint32_t t = 0; t < 32; ++t) {
    // A copy is cut at 0x800 bytes so that it cannot run into the next one; a shorter blob leaves
    // zeros up to the next entry. The seeds run from 0x80100000 to 0x8010F800.
    std::memcpy(&region[t * 0x800u], blob.data(), blob.size() < 0x800 ? blob.size() : 0x800);
    char e[24];
    std::snprintf(e, sizeof e, "%s\"0x%08X\"", t ? ", " : "", kOverlay + t * 0x800u);
    seeds += e;
  }
  double publish_s = 0, poll_max_us = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tav_publish_bench." + std::to_string(getpid()));
    // Each round starts from an empty directory and a reset loader, so no shard of the round
    // before can stand in for a real compile.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string captures = (dir / "overlay_captures.json").string();
    // The load address and the size are literal text here and must match kOverlay and the region's
    // length.
    std::ofstream(captures) << "[\n  {\n    \"schema\": \"tavrun overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
                            << "    \"size\": 65536,\n    \"guard_bytes\": 0,\n    \"bytes_b64\": \"" << base64(region)
                            << "\",\n    \"seeds\": [" << seeds << "]\n  }\n]\n";
    overlay_loader_reset();
    overlay_loader_init((dir / "cache").c_str(), "BENCH", 0);
    char tier[1024];
    overlay_cache_tier_dir((dir / "cache").c_str(), "BENCH", "gcc", 0, tier, sizeof tier);
    overlay_cache_make_private_dir(tier);
    autocompile_reset();
    autocompile_set_cache_paths((dir / "cache").c_str(), captures.c_str());
    // The compiler writes into the tier directory derived from the values the loader was
    // initialised with, which is where the loader finds the result.
    const std::string cmd = std::string("\"") + TAV_OVERLAY_COMPILE + "\" --captures \"" + captures + "\" --out-dir \"" +
                            tier + "\" --recompiler \"" + TAV_CODEGEN + "\" --runtime-include \"" TAVRUN_SOURCE_DIR
                            "/runtime/include\"";
    autocompile_configure(cmd.c_str(), nullptr);
    const uint64_t t0 = plat_mono_ns();
    if (!autocompile_request()) {
      state.SkipWithError("the compile could not start");
      return;
    }
    // This thread has to keep polling, since the commit happens inside autocompile_poll_main. Only
    // the poll itself counts toward the longest one, but the 1 ms sleeps are part of publish_s,
    // which is therefore no finer than about a millisecond.
    while (autocompile_busy()) {
      const uint64_t p0 = plat_mono_ns();
      autocompile_poll_main();
      const double us = double(plat_mono_ns() - p0) / 1000.0;
      if (us > poll_max_us) poll_max_us = us;
      plat_sleep_ns(1000000ull);
    }
    publish_s += double(plat_mono_ns() - t0) / 1e9;
    runs++;
    // The end of the busy state alone does not show a result, so the outcome is checked: all 32
    // entries must have ended up in one shard.
    if (overlay_loader_cache_count() != 1) {
      state.SkipWithError("no shard was published");
      return;
    }
    // The background compile is reset first, then the loader, and the files go last, when neither
    // should still need them.
    autocompile_reset();
    overlay_loader_reset();
    std::filesystem::remove_all(dir);
  }
  // The publish time is a mean over the rounds, while the poll time is the worst of all rounds, as
  // one long poll is enough to disturb a frame.
  state.counters["publish_s"] = runs ? publish_s / runs : 0.0;
  state.counters["poll_max_us"] = poll_max_us;
}
BENCHMARK(BM_Publish64K)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
