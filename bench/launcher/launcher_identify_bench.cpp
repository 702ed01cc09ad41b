// Choosing a 700 MB disc image in the launcher model with the runtime's own
// disc check, which digests the whole image for the expected CRC, against a
// plain read of the same file, both timed in the same run.
//
//   BM_IdentifyLargeImage: ratio = identification time / plain-read time,
//     the fastest of each over the run's iterations, which alternate, so a
//     busy moment of the machine does not fall on one side only (goal: at
//     most 1.2); reads = bytes the process read during one identification /
//     the file's size (goal: 1, the image read once).
//
// The image is a sparse file in a temporary folder holding only a volume
// descriptor where a MODE2/2352 image keeps it; both readers see the same
// pages from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_bridge.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr off_t kImageBytes = 700ll << 20;

// The bytes this process has read so far (/proc/self/io "rchar").
uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

bool make_image(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  // Sector 16's user data in a 2352-byte-sector image: 16 * 2352 + 24.
  unsigned char pvd[2048] = {1, 'C', 'D', '0', '0', '1', 1};
  std::memcpy(pvd + 40, "VELLUM_BENCH", 12);
  const bool ok = ::ftruncate(fd, kImageBytes) == 0 && ::pwrite(fd, pvd, sizeof pvd, 37656) == sizeof pvd;
  ::close(fd);
  return ok;
}

double plain_read_seconds(const fs::path& path, uint64_t& sum) {
  std::vector<unsigned char> chunk(1u << 20);
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t got;
  while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) sum += chunk[static_cast<size_t>(got) - 1];
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IdentifyLargeImage(benchmark::State& state) {
  char pattern[] = "/tmp/launcher_identify_XXXXXX";
  if (!::mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
  const fs::path dir = pattern;
  const fs::path image = dir / "large.bin";
  if (!make_image(image)) {
    fs::remove_all(dir);
    return state.SkipWithError("could not make the image");
  }
  const std::string old_cwd = fs::current_path();
  fs::current_path(dir);  // the sidecar files the model writes stay here
  KelvaneLauncherCGameInfo info{};
  ae_fill_psx_launcher_game_info(&info, "Bench", nullptr, 1, false, false, false, 1, nullptr, 0);
  launcher_set_disc_expectation("", 0x12345678u, true, "");  // the whole image is digested
  auto m = std::make_unique<LauncherModel>();
  KelvaneLauncherCSettings settings{};
  launcher_model_init(m.get(), &settings, &info, nullptr);

  uint64_t sum = 0;
  plain_read_seconds(image, sum);  // pages into the cache before either is timed
  double plain = 1e9, identify = 1e9;
  uint64_t identify_bytes = 0;
  for (auto _ : state) {
    plain = std::min(plain, plain_read_seconds(image, sum));
    const uint64_t before = bytes_read();
    const auto start = std::chrono::steady_clock::now();
    launcher_model_set_rom(m.get(), image.c_str());
    identify = std::min(identify, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    identify_bytes += bytes_read() - before;
  }
  benchmark::DoNotOptimize(sum);
  if (m->disc_verdict != 2) state.SkipWithError("the disc check did not digest the image");
  const double runs = static_cast<double>(state.iterations());
  state.counters["ratio"] = plain > 0 ? identify / plain : 0;
  state.counters["reads"] = static_cast<double>(identify_bytes) / runs / static_cast<double>(kImageBytes);
  state.counters["plain_ms"] = plain * 1e3;
  state.counters["identify_ms"] = identify * 1e3;
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}
BENCHMARK(BM_IdentifyLargeImage)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
