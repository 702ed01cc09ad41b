// tav_codegen: translates a PS-X EXE, a BIOS ROM or a captured overlay
// region into C++ sources of native guest functions and their dispatch
// tables, and optionally builds an overlay shard from them.
//
//   tav_codegen --kind game|bios|shard|bios-module --input FILE --out-dir DIR
//               [--name STEM] [--symbols FILE] [--parts N] [--report FILE]
//               [--base ADDR] [--entry ADDR]... [--replaced ADDR]...
//               [--pair-id HEX] [--kernel-window ROMOFF,RAMLO,RAMHI]
//               [--shell-window ROMOFF,RAMLO,RAMHI] [--cont ADDR]...
//               [--build-shard OUT.so | --build-module OUT.so]
//               [--cxx COMPILER] [--runtime-include DIR] [--cold-option OPT]...
//               [--cut-insns N] [--min-part-bytes N]
//   tav_codegen --version
//
// What is not translated is listed in the report ("interpreted" lines for
// instructions native code hands to the interpreter, "not translated"
// lines for code no function reaches) and summed up on standard output.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codegen.h"
#include "platform/dl.h"
#include "platform/file.h"

extern char** environ;

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "tav_codegen: %s\n", msg.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Written to a temporary name beside the target, then moved over it.
bool write_file(const std::string& path, const std::string& text) {
  return plat_file_replace_atomic(path.c_str(), text.data(), text.size(), nullptr, nullptr) == 1;
}

bool parse_u32(const std::string& s, uint32_t& v) {
  char* end = nullptr;
  unsigned long long x = std::strtoull(s.c_str(), &end, 0);
  if (s.empty() || *end || x > 0xFFFFFFFFull) return false;
  v = uint32_t(x);
  return true;
}

// The optimisation of translated code, the same the build gives the game's
// translation (cmake/TavrunGuest.cmake): -O2 without the passes that cost
// compile time on long flat functions and gain them nothing. Against plain
// -O2 (which also vectorises a loop function's register write-backs) the
// overlay benchmark's shard runs 0.86 -> 0.95 of the build-time code's speed.
constexpr const char* kTranslatedCodeOptions[] = {"-O2", "-fno-schedule-insns2", "-fno-tree-vectorize",
                                                  "-fno-tree-tail-merge", "-fno-crossjumping", "-fno-code-hoisting",
                                                  "-fno-reorder-blocks-and-partition", "-fira-region=one"};

// Runs the compiler from an argument vector: no shell ever sees the paths.
int run_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compiles the generated sources of a shard or BIOS module into a shared
// object at a temporary name, then moves it over `out`. Undefined symbols
// are refused at link time: the object must reach the runtime only through
// the tables it is given.
bool build_shared(const codegen::Output& out, const std::string& out_dir, const std::string& cxx,
                  const std::string& include_dir, const std::string& target, std::string& error) {
  const std::string tmp = target + ".tmp";
  std::vector<std::string> args{cxx, "-std=c++20", "-shared", "-fPIC", "-fvisibility=hidden", "-Wall", "-Wextra",
                                "-Wl,-z,defs"};
  args.insert(args.end(), std::begin(kTranslatedCodeOptions), std::end(kTranslatedCodeOptions));
  if (!include_dir.empty()) args.push_back("-I" + include_dir);
  for (const auto& [name, text] : out.files)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) args.push_back(out_dir + "/" + name);
  args.push_back("-o");
  args.push_back(tmp);
  int rc = run_argv(args);
  if (rc != 0) {
    std::remove(tmp.c_str());
    error = "COMPILE ERROR: compiler exited " + std::to_string(rc);
    return false;
  }
  // The digest of what is published goes beside it first, so that a loader
  // can refuse an object that differs from the one built here.
  std::vector<uint8_t> built;
  if (!read_file(tmp, built) ||
      !write_file(target + ".sha256", codegen::sha256_hex(built.data(), built.size()) + "\n")) {
    std::remove(tmp.c_str());
    error = "cannot record the digest of " + target;
    return false;
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    error = "cannot move the built object to " + target;
    return false;
  }
  return true;
}

// Loads a built BIOS module and checks its four exports, its ABI number
// and its generator hash without initialising it.
bool self_check_module(const std::string& path, std::string& error) {
  std::string why;
  void* h = plat_dl_open(path.c_str(), &why);
  if (!h) {
    error = "cannot load: " + why;
    return false;
  }
  auto abi = reinterpret_cast<uint32_t (*)()>(plat_dl_symbol(h, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<uint32_t (*)()>(plat_dl_symbol(h, "psx_bios_module_codegen_hash"));
  void* init = plat_dl_symbol(h, "psx_bios_module_init");
  auto backend = reinterpret_cast<void* const* (*)()>(plat_dl_symbol(h, "psx_bios_module_backend"));
  bool ok = abi && hash && init && backend;
  if (!ok) error = "exports missing";
  else if (abi() != 3u) ok = false, error = "ABI is not 3";
  else if (hash() != codegen::kGeneratorHash) ok = false, error = "generator hash differs";
  else {
    // image, dispatch and dispatch_call: the backend's first three pointers.
    void* const* b = backend();
    if (!b || !b[0] || !b[1] || !b[2]) ok = false, error = "backend record incomplete";
  }
  plat_dl_close(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  codegen::Options opt;
  std::string input, out_dir, symbols, report, shard_out, module_out, cxx = "c++", include_dir;
  uint32_t base = 0;
  bool have_base = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version") {
      std::printf("tav_codegen %u hash %08X\n", codegen::kGeneratorVersion, codegen::kGeneratorHash);
      return 0;
    }
    if (i + 1 >= argc) return fail("option " + a + " needs a value");
    std::string v = argv[++i];
    uint32_t n = 0;
    if (a == "--kind") {
      if (v == "game") opt.kind = codegen::Kind::Game;
      else if (v == "bios") opt.kind = codegen::Kind::Bios;
      else if (v == "shard") opt.kind = codegen::Kind::Shard;
      else if (v == "bios-module") opt.kind = codegen::Kind::BiosModule;
      else return fail("unknown kind " + v);
    } else if (a == "--input") input = v;
    else if (a == "--out-dir") out_dir = v;
    else if (a == "--name") opt.name = v;
    else if (a == "--symbols") symbols = v;
    else if (a == "--report") report = v;
    else if (a == "--build-shard") shard_out = v;
    else if (a == "--build-module") module_out = v;
    else if (a == "--cxx") cxx = v;
    else if (a == "--runtime-include") include_dir = v;
    else if (a == "--cold-option") {
      // One compiler option a line of a response file: no blanks, quotes,
      // backslashes or further response files.
      if (v.size() < 2 || v[0] != '-' || v.find_first_of(" \t\r\n\"'\\@") != std::string::npos)
        return fail("bad --cold-option " + v + " (one compiler option)");
      opt.cold_options.push_back(v);
    }
    else if (a == "--min-part-bytes") {
      if (!parse_u32(v, n)) return fail("bad --min-part-bytes " + v);
      opt.min_part_bytes = n;
    } else if (a == "--cut-insns") {
      if (!parse_u32(v, n) || (n != 0 && n < 12) || n > 0x100000) return fail("--cut-insns must be 0 or 12 to 1048576");
      opt.cut_insns = n;
    } else if (a == "--parts") {
      if (!parse_u32(v, n) || n == 0 || n > 256) return fail("--parts must be 1 to 256");
      opt.parts = int(n);
    } else if (a == "--base") {
      if (!parse_u32(v, base)) return fail("bad --base " + v);
      have_base = true;
    } else if (a == "--entry") {
      if (!parse_u32(v, n)) return fail("bad --entry " + v);
      opt.extra_entries.push_back(n);
    } else if (a == "--kernel-window") {
      // ROM offset, first RAM address, end RAM address of the kernel copy.
      unsigned long long o = 0, lo = 0, hi = 0;
      if (std::sscanf(v.c_str(), "%llx,%llx,%llx", &o, &lo, &hi) != 3 || hi < lo || hi > 0x200000 || o > 0x80000)
        return fail("bad --kernel-window " + v + " (ROMOFF,RAMLO,RAMHI in hex)");
      opt.kernel_rom_off = uint32_t(o);
      opt.kernel_ram_lo = uint32_t(lo);
      opt.kernel_ram_hi = uint32_t(hi);
    } else if (a == "--shell-window") {
      // ROM offset, first RAM address (KSEG0), end RAM address of the shell copy.
      unsigned long long o = 0, lo = 0, hi = 0;
      if (std::sscanf(v.c_str(), "%llx,%llx,%llx", &o, &lo, &hi) != 3 || hi < lo || hi - lo > 0x80000 || o > 0x80000 ||
          hi > 0xFFFFFFFFull)
        return fail("bad --shell-window " + v + " (ROMOFF,RAMLO,RAMHI in hex)");
      opt.shell_rom_off = uint32_t(o);
      opt.shell_ram_lo = uint32_t(lo);
      opt.shell_ram_hi = uint32_t(hi);
    } else if (a == "--cont") {
      if (!parse_u32(v, n)) return fail("bad --cont " + v);
      opt.extra_conts.push_back(n);
    } else if (a == "--replaced") {
      if (!parse_u32(v, n)) return fail("bad --replaced " + v);
      opt.replaced.push_back(n);
    } else if (a == "--pair-id") {
      char* end = nullptr;
      opt.pair_id = std::strtoull(v.c_str(), &end, 16);
      if (v.empty() || *end) return fail("bad --pair-id " + v);
      opt.has_pair_id = true;
    } else {
      return fail("unknown option " + a);
    }
  }
  if (input.empty() || out_dir.empty()) return fail("--input and --out-dir are required");
  for (char c : opt.name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return fail("--name may hold only letters, digits, '_', '-' and '.'");

  if (!shard_out.empty() && opt.kind != codegen::Kind::Shard) return fail("--build-shard needs --kind shard");
  if (!module_out.empty() && opt.kind != codegen::Kind::BiosModule)
    return fail("--build-module needs --kind bios-module");
  const bool bios = opt.kind == codegen::Kind::Bios || opt.kind == codegen::Kind::BiosModule;

  auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> bytes;
  if (!read_file(input, bytes)) return fail("cannot read " + input);
  codegen::Image img;
  std::string err;
  bool ok = opt.kind == codegen::Kind::Game ? codegen::load_psx_exe(bytes, img, err)
            : bios                          ? codegen::load_bios_rom(bytes, img, err)
            : have_base                       ? codegen::load_raw_region(bytes, base, img, err)
                                              : codegen::load_psx_exe(bytes, img, err);
  if (!ok) return fail(input + ": " + err);
  if (bios)
    std::printf("dump: %s, %zu bytes, CRC-32 %08X\n", input.c_str(), bytes.size(),
                codegen::crc32(bytes.data(), bytes.size()));
  std::vector<codegen::Symbol> syms;
  if (!symbols.empty()) {
    std::vector<uint8_t> text;
    if (!read_file(symbols, text)) return fail("cannot read " + symbols);
    if (!codegen::parse_symbols(std::string(text.begin(), text.end()), syms, err)) return fail(symbols + ": " + err);
  }
  codegen::Output out = codegen::generate(img, syms, opt);
  for (const auto& [name, text] : out.files)
    if (!write_file(out_dir + "/" + name, text)) return fail("cannot write " + out_dir + "/" + name);
  if (!report.empty() && !write_file(report, out.report)) return fail("cannot write " + report);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("emit: %zu functions, %zu alias regions, %zu instructions left to the interpreter, "
              "%zu stretches not translated, %.2f s\n",
              out.functions, out.alias_regions, out.untranslated, out.untranslated_ranges.size(), secs);
  // Never silent: the first few of what was not translated, the rest in the report.
  const size_t kShown = 8;
  for (size_t i = 0; i < out.untranslated_list.size() && i < kShown; ++i)
    std::printf("emit: interpreted %08X (%08X): %s\n", out.untranslated_list[i].address,
                out.untranslated_list[i].word, out.untranslated_list[i].reason.c_str());
  for (size_t i = 0; i < out.untranslated_ranges.size() && i < kShown; ++i)
    std::printf("emit: not translated %08X-%08X\n", out.untranslated_ranges[i].first, out.untranslated_ranges[i].second);
  if (out.untranslated_list.size() > kShown || out.untranslated_ranges.size() > kShown)
    std::printf("emit: ... more in %s\n", report.empty() ? "the report (--report FILE)" : report.c_str());

  if (!module_out.empty()) {
    std::printf("compile: %s\n", module_out.c_str());
    std::fflush(stdout);
    if (!build_shared(out, out_dir, cxx, include_dir, module_out, err)) return fail(err);
    std::printf("self-check: %s\n", module_out.c_str());
    if (!self_check_module(module_out, err)) {
      std::remove(module_out.c_str());
      return fail("self-check failed for " + module_out + ": " + err);
    }
    std::printf("PSX_BIOS_MODULE_PUBLISHED %s\n", module_out.c_str());
  }

  if (!shard_out.empty()) {
    std::fflush(stdout);
    // The manifest is in place before the object appears beside it.
    std::string ranges = shard_out;
    if (ranges.size() > 3 && ranges.compare(ranges.size() - 3, 3, ".so") == 0) ranges.resize(ranges.size() - 3);
    ranges += ".ranges";
    for (const auto& [name, text] : out.files)
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".ranges") == 0 && !write_file(ranges, text))
        return fail("cannot write " + ranges);
    if (!build_shared(out, out_dir, cxx, include_dir, shard_out, err)) return fail(err);
    std::printf("PSX_SHARD_PUBLISHED %s\n", shard_out.c_str());
  }
  return 0;
}
