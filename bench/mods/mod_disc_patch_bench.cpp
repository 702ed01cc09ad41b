// Sector reads through the mod runtime's disc patching, as the drive
// streams them. Goal, a ratio measured in one run: a raw read of a sector
// that a committed overlay patches (both passes of a Mode-2 Form-1 sector)
// costs at most 1.2 times the read of a sector without entries on the same
// disc: counter patched_over_unpatched <= 1.2. The two sides alternate;
// the counter is the median of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"
#include "disc/iso.h"
#include "disc_image_builder.h"
#include "mods/mod_session.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRun = 1000;  // sectors per side

std::string sha(const discfix::Bytes& b) {
  uint8_t d[32];
  psx_sha256_compute(b.data(), b.size(), d);
  char hex[65];
  psx_sha256_hex(d, hex);
  return hex;
}

void BM_PatchedOverUnpatchedSectorReads(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tav_bench_disc_patch_{}", getpid());
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const discfix::Bytes raw = discfix::raw_mode2_track(discfix::build_iso9660(discfix::standard_files(), 2200), 0);
  discfix::write_file(dir / "disc.bin", raw);
  discfix::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // One overlay over the user data of sectors 100 to 1099.
  discfix::Bytes payload(size_t{kRun} * 2048);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
  const fs::path pkg = dir / "mods" / "installed" / "ov" / "1.0.0";
  fs::create_directories(pkg);
  discfix::write_file(pkg / "overlay.bin", payload);
  std::ofstream(pkg / "manifest.toml") << fmt::format(
      "format_version = 13\nid = \"ov\"\nversion = \"1.0.0\"\nname = \"OV\"\n"
      "target = [{{ game_id = \"VLTD\", disc_sha256 = \"{}\" }}]\n"
      "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = {}\nfile = \"overlay.bin\"\nsha256 = \"{}\"\n",
      sha(raw), 100 * 2048, sha(payload));
  std::string error;
  if (!TavrunV4::mod_runtime_initialize(dir / "mods", "VLTD", 0x80010000u, {}, &error) ||
      !TavrunV4::mod_runtime_commit(dir / "disc.cue", &error, true)) {
    state.SkipWithError(error.c_str());
    return;
  }
  mod_runtime_enable_disc_patches();
  IsoHandle* h = iso_open((dir / "disc.cue").string().c_str());
  if (!h) {
    state.SkipWithError("the disc does not open");
    return;
  }
  uint8_t buf[2352];
  auto read_run = [&](uint32_t first) {
    const uint64_t t0 = plat_mono_ns();
    for (uint32_t lba = first; lba < first + kRun; ++lba) {
      iso_read_raw_sector(h, static_cast<int>(lba), buf, sizeof buf);
      benchmark::DoNotOptimize(buf);
    }
    return static_cast<double>(plat_mono_ns() - t0);
  };
  // The overlay must be in the patched run's sectors.
  iso_read_raw_sector(h, 100, buf, sizeof buf);
  if (buf[24] != payload[0] || buf[25] != payload[1]) state.SkipWithError("the overlay is not applied");
  // The median of the per-round ratios: the machine is shared, and one
  // disturbed round must not decide.
  double patched = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double p = read_run(100), u = read_run(1100);
    patched += p;
    if (u > 0) ratios.push_back(p / u);
  }
  iso_close(h);
  std::sort(ratios.begin(), ratios.end());
  state.counters["patched_over_unpatched"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["patched_us_per_sector"] = patched / 1e3 / (static_cast<double>(state.iterations()) * kRun);
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_PatchedOverUnpatchedSectorReads)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
