// tav_codegen: translates a PS-X EXE, a BIOS ROM or a captured overlay
// region into C++ sources of native guest functions and their dispatch
// tables, and optionally builds an overlay shard from them.
//
//   tav_codegen --kind game|bios|shard --input FILE --out-dir DIR [--name STEM]
//               [--symbols FILE] [--parts N] [--report FILE] [--base ADDR]
//               [--entry ADDR]... [--replaced ADDR]... [--pair-id HEX]
//               [--kernel-window ROMOFF,RAMLO,RAMHI]
//               [--build-shard OUT.so [--cxx COMPILER] [--runtime-include DIR]]
//   tav_codegen --version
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
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool parse_u32(const std::string& s, uint32_t& v) {
  char* end = nullptr;
  unsigned long long x = std::strtoull(s.c_str(), &end, 0);
  if (s.empty() || *end || x > 0xFFFFFFFFull) return false;
  v = uint32_t(x);
  return true;
}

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

}  // namespace

int main(int argc, char** argv) {
  codegen::Options opt;
  std::string input, out_dir, symbols, report, shard_out, cxx = "c++", include_dir;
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
      else return fail("unknown kind " + v);
    } else if (a == "--input") input = v;
    else if (a == "--out-dir") out_dir = v;
    else if (a == "--name") opt.name = v;
    else if (a == "--symbols") symbols = v;
    else if (a == "--report") report = v;
    else if (a == "--build-shard") shard_out = v;
    else if (a == "--cxx") cxx = v;
    else if (a == "--runtime-include") include_dir = v;
    else if (a == "--parts") {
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

  auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> bytes;
  if (!read_file(input, bytes)) return fail("cannot read " + input);
  codegen::Image img;
  std::string err;
  bool ok = opt.kind == codegen::Kind::Game   ? codegen::load_psx_exe(bytes, img, err)
            : opt.kind == codegen::Kind::Bios ? codegen::load_bios_rom(bytes, img, err)
            : have_base                       ? codegen::load_raw_region(bytes, base, img, err)
                                              : codegen::load_psx_exe(bytes, img, err);
  if (!ok) return fail(input + ": " + err);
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
  std::printf("emit: %zu functions, %zu instructions left to the interpreter, %.2f s\n", out.functions,
              out.untranslated, secs);

  if (!shard_out.empty()) {
    if (opt.kind != codegen::Kind::Shard) return fail("--build-shard needs --kind shard");
    std::vector<std::string> args{cxx, "-std=c++20", "-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-Wall",
                                  "-Wextra", "-w"};
    if (!include_dir.empty()) args.push_back("-I" + include_dir);
    for (const auto& [name, text] : out.files)
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) args.push_back(out_dir + "/" + name);
    args.push_back("-o");
    args.push_back(shard_out);
    int rc = run_argv(args);
    if (rc != 0) return fail("COMPILE ERROR: compiler exited " + std::to_string(rc));
    std::string ranges = shard_out;
    if (ranges.size() > 3 && ranges.compare(ranges.size() - 3, 3, ".so") == 0) ranges.resize(ranges.size() - 3);
    ranges += ".ranges";
    for (const auto& [name, text] : out.files)
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".ranges") == 0 && !write_file(ranges, text))
        return fail("cannot write " + ranges);
    std::printf("PSX_SHARD_PUBLISHED %s\n", shard_out.c_str());
  }
  return 0;
}
