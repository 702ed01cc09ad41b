// The mod package store at start-up and the archive installer.
// Goals, each a ratio measured in one run (the two sides alternate, so a
// change of the machine's load falls on both):
// - scanning a store of 200 packages costs at most twice the plain read of
//   their manifests (reading each file and parsing it as TOML): counter
//   scan_over_read <= 2;
// - installing a 64 MiB archive costs at most 1.5 times zlib's inflate of
//   its entries alone: counter install_over_inflate <= 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/toml_text.h"
#include "mods/mod_package_manager.h"
#include "platform/time.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace TavrunV4;

namespace {

// Returns an empty directory whose name holds the process id, so that parallel runs do not share a
// store. A failed removal is ignored; a failed creation throws.
fs::path bench_dir(const char* name) {
  const fs::path d = fs::temp_directory_path() / (std::string("tav_bench_mods_") + name + "_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d);
  return d;
}

// A feature-style manifest of the size the built-in packages have: four
// features with options of every type, a constraint and guarded patches.
std::string manifest_text(int n) {
  // The version's middle number is n % 7, so package 9 is version 1.2.0. BM_ScanStoreOf200 repeats
  // this formula for the folder name, and the two have to stay in step.
  std::string t = fmt::format(
      "format_version = 13\nid = \"bench.pkg{0}\"\nversion = \"1.{1}.0\"\nname = \"Bench package {0}\"\n"
      "author = \"Bench\"\ndescription = \"A package of the benchmark store\"\n"
      "source_url = \"https://example.org/bench\"\n[[target]]\ngame_id = \"VLTD\"\n",
      n, n % 7);
  for (int f = 0; f < 4; ++f)
    t += fmt::format("[[feature]]\nid = \"f{}\"\nname = \"Feature {}\"\ndefault_enabled = {}\n", f, f, f == 0);
  // Each pass adds four options, one constraint and two patches, so a manifest holds 16, 4 and 8
  // of them. The defaults 1 and 9 satisfy the nondecreasing constraint. Addresses are 16 bytes
  // apart and disc offsets 2048 apart, from 2048 to 8192, so the 4-byte patches of different
  // features never overlap.
  for (int f = 0; f < 4; ++f)
    t += fmt::format(
        "[[option]]\nfeature = \"f{0}\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 255\n"
        "default = 1\n"
        "[[option]]\nfeature = \"f{0}\"\nid = \"hi\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 255\n"
        "default = 9\n"
        "[[option]]\nfeature = \"f{0}\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
        "choice = [{{ value = \"a\", label = \"A\" }}, {{ value = \"b\", label = \"B\" }}]\n"
        "[[option]]\nfeature = \"f{0}\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = \"true\"\n"
        "[[constraint]]\nfeature = \"f{0}\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
        "options = [\"lo\", \"hi\"]\n"
        "[[patch]]\nfeature = \"f{0}\"\ntarget = \"main_exe\"\naddress = {1}\nexpected = \"00 00 00 00\"\n"
        "replace_from = {{ option = \"lo\", encoding = \"u32le\" }}\nwhen_option = \"mode\"\nwhen_value = \"b\"\n"
        "[[patch]]\nfeature = \"f{0}\"\ntarget = \"disc_user\"\noffset = {2}\nexpected = \"01 02 03 04\"\n"
        "replace = \"05 06 07 08\"\n",
        f, 0x80010000u + 16 * f, 2048 * (f + 1));
  return t;
}

// Each round first reads and parses the 200 manifests directly and then lets the manager scan the
// same files, so what the ratio shows above 1 is the manager's own work.
void BM_ScanStoreOf200(benchmark::State& state) {
  const fs::path root = bench_dir("scan");
  std::vector<fs::path> manifests;
  for (int n = 0; n < 200; ++n) {
    const std::string text = manifest_text(n);
    const fs::path folder = root / "installed" / ("bench.pkg" + std::to_string(n)) /
                            ("1." + std::to_string(n % 7) + ".0");
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << text;
    manifests.push_back(folder / "manifest.toml");
  }
  // One manager serves every round, so from the second round on the scan runs on a catalog that is
  // already filled.
  ModPackageManager m(root);
  double scan_s = 0, read_s = 0;
  for (auto _ : state) {
    uint64_t t0 = plat_mono_ns();
    size_t tables = 0;
    // The baseline uses the same limits constant for each file, and summing the table counts gives
    // the parsed results a use, so the work cannot be dropped as dead code.
    for (const fs::path& p : manifests) tables += parse_toml_text(read_text_file(p, kConfigFileLimits), p.string()).as_table().size();
    read_s += (plat_mono_ns() - t0) / 1e9;
    benchmark::DoNotOptimize(tables);
    t0 = plat_mono_ns();
    // The result is checked each round, because a scan that skipped packages would look fast.
    // Every id has one version, so the catalog must hold exactly 200 ids, also after a repeated
    // scan. A failed round leaves before its time is added.
    if (!m.scan(nullptr) || m.catalog.size() != 200 || !m.warnings.empty()) {
      state.SkipWithError(m.warnings.empty() ? "the scan failed" : m.warnings[0].c_str());
      break;
    }
    scan_s += (plat_mono_ns() - t0) / 1e9;
  }
  state.counters["scan_over_read"] = read_s > 0 ? scan_s / read_s : 0;
  state.counters["scan_ms"] = scan_s * 1e3 / static_cast<double>(state.iterations());
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_ScanStoreOf200)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Texture-like content: pixels of a small palette with runs and noise, so
// that DEFLATE keeps about two thirds of it.
std::vector<uint8_t> asset(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The multiplier is odd, so different seeds always give different starting states and no two
  // textures begin from the same one.
  uint32_t x = seed * 2654435761u + 1;
  // The header has no increment: the inner loop advances i. A run is at least one byte long, so
  // the loop ends, and the inner test on n cuts the last run at the buffer's end.
  for (size_t i = 0; i < n;) {
    x = x * 1103515245u + 12345u;
    // The run is 1 to 4 bytes long and starts from a value of at most 127, rising by one per byte:
    // a run of 3 from 0x20 writes 20 21 22. The largest value is 130, so the cast loses nothing.
    const size_t run = 1 + ((x >> 24) & 3);
    const uint8_t c = static_cast<uint8_t>((x >> 8) & 0x7F);
    for (size_t k = 0; k < run && i < n; ++k) v[i++] = static_cast<uint8_t>(c + k);
  }
  return v;
}

// The baseline inflates the very streams stored in the archive, into buffers allocated beforehand,
// so the ratio shows what the installer adds to decompression.
void BM_InstallArchiveOf64MiB(benchmark::State& state) {
  const fs::path root = bench_dir("install");
  const std::string manifest = "format_version = 1\nid = \"bench.archive\"\nversion = \"1.0.0\"\nname = \"B\"\n"
                               "[[target]]\ngame_id = \"VLTD\"\n";
  // The manifest is item 0 and has no entry in payloads, so payloads[i] and outputs[i] belong to
  // items[i + 1].
  std::vector<modfix::ZipItem> items(1);
  items[0].name = "manifest.toml";
  items[0].content.assign(manifest.begin(), manifest.end());
  // The payloads the archive will hold: zlib at level 6, as build_zip
  // deflates them.
  std::vector<std::vector<uint8_t>> payloads;
  size_t archive_bytes = 0;
  // The loop counts compressed bytes, not the 2 MiB of each texture. At about two thirds kept,
  // some 48 textures are needed, and the total passes 64 MiB by less than one payload.
  for (uint32_t n = 0; archive_bytes < (64u << 20); ++n) {
    modfix::ZipItem it;
    it.name = "textures/t" + std::to_string(n) + ".bin";
    it.content = asset(2u << 20, n);
    // Each texture is deflated once, and the result goes both to the baseline and into the
    // archive, so both sides decode identical data.
    payloads.push_back(modfix::deflate_raw(it.content, it.level, it.strategy));
    it.raw_payload = payloads.back();
    it.use_raw_payload = true;
    archive_bytes += payloads.back().size();
    items.push_back(std::move(it));
  }
  const std::vector<uint8_t> zip = modfix::build_zip(items);
  const fs::path archive = root / "bench.rodare";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t i = 1; i < items.size(); ++i) outputs.emplace_back(items[i].content.size());
  ModPackageManager m(root / "mods");
  double install_s = 0, inflate_s = 0;
  uint64_t expanded = 0;
  for (auto _ : state) {
    uint64_t t0 = plat_mono_ns();
    for (size_t i = 0; i < payloads.size(); ++i) {
      z_stream zs{};
      // The negative window size selects raw DEFLATE without a zlib header, the form that zip
      // entries hold. As the output buffer has the full expanded size, one inflate call with
      // Z_FINISH can finish the stream.
      inflateInit2(&zs, -15);
      zs.next_in = const_cast<Bytef*>(payloads[i].data());
      zs.avail_in = static_cast<uInt>(payloads[i].size());
      zs.next_out = outputs[i].data();
      zs.avail_out = static_cast<uInt>(outputs[i].size());
      inflate(&zs, Z_FINISH);
      expanded += zs.total_out;
      inflateEnd(&zs);
    }
    inflate_s += (plat_mono_ns() - t0) / 1e9;
    t0 = plat_mono_ns();
    std::string error;
    if (!m.install_archive(archive, nullptr, nullptr, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    install_s += (plat_mono_ns() - t0) / 1e9;
    // The removal is outside the timed span and leaves the store without the package, so every
    // round measures a first installation and not a replacement.
    if (!m.remove_version("bench.archive", "1.0.0", &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["install_over_inflate"] = inflate_s > 0 ? install_s / inflate_s : 0;
  state.counters["archive_MiB"] = zip.size() / 1048576.0;
  // The expanded bytes were summed over all rounds, so they are divided by the round count to give
  // the size of one archive's content.
  state.counters["expanded_MiB"] = static_cast<double>(expanded) / 1048576.0 / static_cast<double>(state.iterations());
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_InstallArchiveOf64MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
