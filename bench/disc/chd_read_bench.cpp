// Sequential raw reads from a cdzl CHD, the way the drive streams a file.
// Goal: at least 200 times the drive's double speed (150 sectors a second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench_realtime.h"
#include "disc_image_builder.h"
#include "disc/iso_reader.h"

namespace {

constexpr uint32_t kSectors = 10000;
constexpr double kSectorsPerSecond = 150.0;

struct ChdFixture {
  discfix::TempDir dir;
  std::string chd;
  bool ok = false;
  ChdFixture() {
    // Game-like content: a volume whose one big file mixes noise (as
    // compressed movie data) with structured tables.
    std::vector<discfix::IsoFile> files = discfix::standard_files();
    discfix::Bytes big(size_t{kSectors - 100} * 2048);
    uint32_t x = 12345;
    for (size_t i = 0; i < big.size(); ++i) {
      x = x * 1103515245u + 12345u;
      big[i] = (i / 2048) % 2 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i / 64);
    }
    files.push_back({"", "DATA.BIN", big});
    const discfix::Bytes cooked = discfix::build_iso9660(files, kSectors);
    discfix::write_file(dir / "b.bin", discfix::raw_mode2_track(cooked, 0));
    discfix::write_text(dir / "b.cue", "FILE \"b.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    chd = (dir / "b.chd").string();
    ok = discfix::chdman_createcd(dir / "b.cue", dir / "b.chd", "cdzl");
  }
};

void BM_ChdCdzlSequentialRaw(benchmark::State& state) {
  static ChdFixture fx;
  if (!fx.ok) {
    state.SkipWithError("chdman createcd failed (is mame-tools installed?)");
    return;
  }
  uint8_t buf[2352];
  double sectors = 0;
  for (auto _ : state) {
    PS1::ISOReader reader;
    if (!reader.Open(fx.chd)) {
      state.SkipWithError("the CHD does not open");
      return;
    }
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
      if (!reader.ReadRawSector(lba, buf)) {
        state.SkipWithError("a sector read failed");
        return;
      }
      benchmark::DoNotOptimize(buf);
    }
    sectors += kSectors;
  }
  tavbench::report_realtime(state, sectors, kSectorsPerSecond);
}
BENCHMARK(BM_ChdCdzlSequentialRaw)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
