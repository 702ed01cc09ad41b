// Mod resolution at the launcher and at launch.
// Goals, each a ratio measured in one run:
// - a preview resolution after one edit of the selections, over a catalog
//   of 100 packages with 1,000 guarded writes in all, fits in one launcher
//   frame of 16 ms: counter frame_share <= 1;
// - a start that finds the derived disc in the cache costs under 1% of one
//   that builds it with xdelta3 (a 16 MiB image): counter
//   cached_over_build <= 0.01. The two sides alternate.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_session.h"
#include "platform/time.h"

namespace fs = std::filesystem;
using namespace TavrunV4;

namespace {

// The process id in the name keeps two benchmark processes apart. Leftovers of an earlier process
// with the same id are removed first, so the caller gets an empty directory. The removal's error
// is dropped, while create_directories throws on failure.
fs::path bench_dir(const char* name) {
  const fs::path d = fs::temp_directory_path() / fmt::format("tav_bench_resolve_{}_{}", name, getpid());
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d);
  return d;
}

// 100 packages of four features each, options of every feature, and ten
// guarded writes per package in ranges of their own (1,000 in all); every
// third package depends on the one before it.
ModPackageManager catalog_of_100() {
  // The catalog is filled in memory, with no store on disk, so the preview benchmark times the
  // resolution without any scan.
  ModPackageManager m;
  for (int n = 0; n < 100; ++n) {
    ModPackage p;
    p.id = fmt::format("bench.pkg{:03}", n);
    p.version = "1.0.0";
    p.targets.push_back({"VLTD", "", ""});
    // n % 3 == 2 picks 2, 5, up to 98, so bench.pkg002 needs bench.pkg001, and no package that is
    // needed has a dependency of its own.
    if (n % 3 == 2) p.dependencies.push_back({fmt::format("bench.pkg{:03}", n - 1), "^1.0.0"});
    for (int f = 0; f < 4; ++f) {
      ModFeature feat;
      feat.id = fmt::format("f{}", f);
      feat.name = feat.id;
      // f0 and f1 are on by default, and the patches below name only these two, so the writes need
      // no selection to be wanted.
      feat.default_enabled = f < 2;
      p.features.push_back(feat);
      ModOption o;
      o.feature = feat.id;
      o.id = "level";
      o.type = ModOptionType::integer;
      o.min = 0;
      o.max = 255;
      o.default_value = "1";
      p.options.push_back(o);
    }
    for (int w = 0; w < 10; ++w) {
      ModPatch patch;
      patch.feature = w % 2 ? "f1" : "f0";
      patch.target = w % 3 ? ModPatchTarget::main_exe : ModPatchTarget::disc_user;
      // Packages lie 0x1000 apart and writes 0x10 apart, and the last write of a package starts at
      // +0x90, so no two ranges overlap. Package 50, write 3 lands at 0x80010000 + 0x32000 + 0x30
      // = 0x80042030.
      patch.address = 0x80010000u + static_cast<uint64_t>(n) * 0x1000 + static_cast<uint64_t>(w) * 0x10;
      patch.expected = {0, 0, 0, 0};
      // The first write of each package takes its bytes from f0's level option, so editing that
      // option changes the plan's content and not just the selections. The option's range of 0 to
      // 255 fits the u8 encoding.
      if (w == 0) {
        patch.replace_from_option = "level";
        patch.encoding = ModValueEncoding::u8;
      } else {
        patch.replace = {1, 2, 3, static_cast<uint8_t>(w)};
      }
      p.patches.push_back(patch);
    }
    m.catalog[p.id][p.version] = p;
  }
  return m;
}

// Each round changes one option value and resolves the whole catalog again. The edit is inside the
// timed span, as it is part of what the launcher does in that frame.
void BM_PreviewAfterOneEdit(benchmark::State& state) {
  ModPackageManager m = catalog_of_100();
  int value = 2;
  size_t writes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t t0 = plat_mono_ns();
    m.selections["bench.pkg050"].features["f0"].values["level"] = std::to_string(value);
    // The value steps 2, 4, 6 up to 200 and then returns to 2, so the 50 rounds use 50 different
    // values, all in the option's range, and no round repeats the selections of an earlier one.
    value = value % 200 + 2;
    const ModResolution plan = m.resolve("VLTD", "", "disc", true);
    seconds += (plat_mono_ns() - t0) / 1e9;
    // The count of the last plan is reported as a counter, so a plan that came out short shows
    // next to its time.
    writes = plan.writes.size();
    benchmark::DoNotOptimize(plan.fingerprint);
  }
  const double per = seconds / static_cast<double>(state.iterations());
  state.counters["preview_ms"] = per * 1e3;
  // The share is of a 16 ms frame: 4 ms per resolution gives 0.25.
  state.counters["frame_share"] = per / 0.016;
  state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_PreviewAfterOneEdit)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Reads the whole file into memory and returns its digest as text; the 65 characters are 64 hex
// digits and the terminator.
std::string file_sha(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  uint8_t d[32];
  psx_sha256_compute(b.data(), b.size(), d);
  char hex[65];
  psx_sha256_hex(d, hex);
  return hex;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. xdelta3
// opens these files from another process and needs them complete.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Each round commits twice against the same disc: once with the cache removed, so the derived
// image is built, and once with the cache that the first commit left.
void BM_DerivedDiscCachedOverBuilt(benchmark::State& state) {
  if (std::system("xdelta3 -V >/dev/null 2>&1") != 0) {
    state.SkipWithError("xdelta3 is not installed");
    return;
  }
  const fs::path dir = bench_dir("derived");
  std::vector<uint8_t> stock(16u << 20);
  uint32_t x = 12345;
  // A fixed seed gives the same bytes in every run, and the top byte of the generator's state has
  // no obvious repeats for the delta coder to use.
  for (uint8_t& b : stock) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> target = stock;
  // One byte in every 4096 is inverted, 4096 bytes in all, so the target differs from the stock
  // image throughout but is mostly copied from it.
  for (size_t i = 0; i < target.size(); i += 4096) target[i] ^= 0xFF;
  write_bytes(dir / "disc.bin", stock);
  write_bytes(dir / "target.bin", target);
  const fs::path mods = dir / "mods";
  const fs::path pkg = mods / "installed" / "dd" / "1.0.0";
  fs::create_directories(pkg);
  const std::string cmd = fmt::format("xdelta3 -e -f -s '{}' '{}' '{}'", (dir / "disc.bin").string(),
                                      (dir / "target.bin").string(), (pkg / "disc.vcdiff").string());
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("xdelta3 could not encode");
    return;
  }
  // This has to follow the encoding, because the manifest carries the digest of the finished patch
  // as well as the size and digest of the expected output.
  std::ofstream(pkg / "manifest.toml") << fmt::format(
      "format_version = 13\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"DD\"\ntarget = [{{ game_id = \"VLTD\" }}]\n"
      "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"{}\"\noutput_size = {}\noutput_sha256 = \"{}\"\n",
      file_sha(pkg / "disc.vcdiff"), target.size(), file_sha(dir / "target.bin"));
  {
    // The package is enabled through a manager of its own that is gone before the runtime starts.
    // The runtime is given only the folder, so the choice has to be saved there first.
    ModPackageManager m(mods);
    m.scan(nullptr);
    m.set_enabled("dd", true, nullptr);
    m.save_state(nullptr);
  }
  std::string error;
  mod_runtime_initialize(mods, "VLTD", 0x80010000u, {}, &error);
  double build_s = 0, cached_s = 0;
  for (auto _ : state) {
    std::error_code ec;
    // The cache is removed before the clock starts: the first commit must build, and the deletion
    // is charged to neither side.
    fs::remove_all(mods / "cache", ec);
    uint64_t t0 = plat_mono_ns();
    if (!mod_runtime_commit(dir / "disc.bin", &error, true)) state.SkipWithError(error.c_str());
    build_s += (plat_mono_ns() - t0) / 1e9;
    t0 = plat_mono_ns();
    if (!mod_runtime_commit(dir / "disc.bin", &error, true)) state.SkipWithError(error.c_str());
    cached_s += (plat_mono_ns() - t0) / 1e9;
  }
  // This is the ratio of the summed times, not a mean of the rounds' ratios: 900 ms of builds and
  // 6 ms of cached starts give 0.0067.
  state.counters["cached_over_build"] = build_s > 0 ? cached_s / build_s : 0;
  state.counters["build_ms"] = build_s * 1e3 / static_cast<double>(state.iterations());
  state.counters["cached_ms"] = cached_s * 1e3 / static_cast<double>(state.iterations());
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_DerivedDiscCachedOverBuilt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
