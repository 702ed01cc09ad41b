// tav_overlay_compile: turns the regions of an overlay capture store into
// native shards.
//
//   tav_overlay_compile --captures FILE --out-dir TIERDIR --recompiler CODEGEN
//                       --runtime-include DIR [--cxx COMPILER]
//
// For every region with dispatch entries: the region's bytes are handed to
// the code generator (kind shard, based at the region's load address, every
// entry a function), which builds the shared object with the compiler and
// publishes it with its manifest and digest under the name
// REGION_CRC.so in TIERDIR (KSEG0 entries; seg-kuseg and seg-kseg1 hold
// the other segments). Existing shards of the same name are kept. Output is
// the runtime's line protocol: "PSX_SHARD_PUBLISHED path" per shard, "SHARD
// FAIL [class] ..." per failed region, and one "PSX_SHARD_RESULT ok=N
// failed=N skipped=N" line. Every child runs from an argument vector.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "platform/process.h"

namespace {

int b64val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool b64decode(const std::string& s, std::vector<uint8_t>& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    const int v = b64val(c);
    if (v < 0) return false;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return true;
}

bool parse_hex(const std::string& s, uint32_t& v) {
  char* end = nullptr;
  const unsigned long long x = std::strtoull(s.c_str(), &end, 16);
  if (s.empty() || *end || x > 0xFFFFFFFFull) return false;
  v = uint32_t(x);
  return true;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

bool make_private_dirs(const std::string& p) {
  for (size_t k = 1; k <= p.size(); ++k) {
    if (k != p.size() && p[k] != '/') continue;
    if (mkdir(p.substr(0, k).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string captures, out_dir, recompiler, include_dir, cxx = "c++";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--captures") captures = v;
    else if (a == "--out-dir") out_dir = v;
    else if (a == "--recompiler") recompiler = v;
    else if (a == "--runtime-include") include_dir = v;
    else if (a == "--cxx") cxx = v;
    else {
      std::fprintf(stderr, "tav_overlay_compile: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || captures.empty() || out_dir.empty() || recompiler.empty()) {
    std::fprintf(stderr, "tav_overlay_compile: --captures, --out-dir and --recompiler are required\n");
    return 2;
  }
  std::ifstream in(captures, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!in || doc.is_discarded() || !doc.is_array()) {
    std::printf("SHARD FAIL [captures] cannot read %s\n", captures.c_str());
    std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
    return 1;
  }
  // The system's temporary folder (TMPDIR, else /tmp).
  std::error_code tmp_error;
  std::string tmp = std::filesystem::temp_directory_path(tmp_error).string();
  if (tmp_error || tmp.empty()) tmp = "/tmp";
  tmp += "/overlaycc." + std::to_string(getpid());
  if (!make_private_dirs(tmp)) {
    std::printf("SHARD FAIL [tmp] cannot create %s\n", tmp.c_str());
    std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
    return 1;
  }
  unsigned ok = 0, failed = 0, skipped = 0;
  for (const auto& region : doc) {
    uint32_t load = 0;
    std::vector<uint8_t> bytes;
    if (!region.is_object() || !region.contains("load_addr") || !region["load_addr"].is_string() ||
        !parse_hex(region["load_addr"].get<std::string>().substr(2), load) || !region.contains("bytes_b64") ||
        !region["bytes_b64"].is_string() || !b64decode(region["bytes_b64"].get<std::string>(), bytes) ||
        bytes.size() < 4) {
      std::printf("SHARD FAIL [capture-format] a region of %s is malformed\n", captures.c_str());
      failed++;
      continue;
    }
    // The guard bytes beyond the region belong to the next page: they are
    // handed to the generator (a delay slot may reach them) but not named.
    std::set<uint32_t> seeds;
    if (region.contains("seeds") && region["seeds"].is_array())
      for (const auto& s : region["seeds"])
        if (uint32_t a = 0; s.is_string() && parse_hex(s.get<std::string>().substr(2), a)) seeds.insert(a);
    if (seeds.empty()) {
      skipped++;
      continue;
    }
    const uint32_t region_phys = load & 0x1FFFFFFFu;
    const uint32_t crc = crc32_compute(bytes.data(), uint32_t(bytes.size()));
    char name[64];
    std::snprintf(name, sizeof name, "%08X_%08X", region_phys, crc);
    const std::string target = out_dir + "/" + name + ".so";
    if (access(target.c_str(), F_OK) == 0) {
      skipped++;
      continue;
    }
    const std::string raw = tmp + "/" + name + ".bin", gen = tmp + "/" + name;
    if (!write_bytes(raw, bytes) || !make_private_dirs(gen)) {
      std::printf("SHARD FAIL [io] region 0x%08X: cannot write %s\n", region_phys, raw.c_str());
      failed++;
      continue;
    }
    char base[16];
    std::snprintf(base, sizeof base, "0x%08X", load);
    std::vector<std::string> args{recompiler, "--kind", "shard", "--input", raw, "--base", base, "--out-dir", gen,
                                  "--name", std::string("ov_") + name, "--build-shard", target, "--cxx", cxx};
    if (!include_dir.empty()) args.insert(args.end(), {"--runtime-include", include_dir});
    for (uint32_t s : seeds) {
      char e[16];
      std::snprintf(e, sizeof e, "0x%08X", s);
      args.insert(args.end(), {"--entry", e});
    }
    PlatSpawnOptions o;
    o.merge_stderr = 1;
    PlatProcessResult r;
    std::string why;
    if (!plat_process_run(args, &o, 300000, &r, &why) || r.timed_out || r.exit_code != 0) {
      std::string first = r.out.substr(0, r.out.find('\n'));
      const size_t k = r.out.find("COMPILE ERROR");
      if (k != std::string::npos) std::printf("COMPILE ERROR: %s\n", r.out.substr(k, r.out.find('\n', k) - k).c_str());
      std::printf("SHARD FAIL [codegen] region 0x%08X: %s\n", region_phys,
                  !why.empty() ? why.c_str() : r.timed_out ? "timed out" : first.c_str());
      std::remove(target.c_str());
      failed++;
      continue;
    }
    std::printf("PSX_SHARD_PUBLISHED %s\n", target.c_str());
    std::fflush(stdout);
    ok++;
  }
  std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", ok, failed, skipped);
  return failed ? 1 : 0;
}
