// The build a player waits for: guest programs of our own (tools/guestgen)
// translated by the generator and compiled with the translated code's real
// options and part layout (the game's, cmake/TavrunGuest.cmake), each part
// a compiler process of its own. Rows:
//   BM_TranslateAndBuildFunction/<n>  one function of n instructions (and
//                                     four small ones it calls)
//   BM_TranslateAndBuildGame          300,000 instructions in 3,000 functions
// Counters:
//   bytes_per_insn       generated text (every file) per guest instruction
//   compile_s_per_kinsn  compiler CPU seconds per 1,000 guest instructions
//   peak_rss_mb          the largest compiler process's peak memory
//   growth               (function rows) compile seconds per instruction of
//                        the row's function over the 1,000-instruction row's,
//                        both less the preamble's and the small functions'
//                        share (a program of the small ones alone, measured
//                        first in the same run)
//   wall_s_8_cores       (game) translation and compile on 8 cores: the
//                        parts' CPU seconds scheduled longest first on 8
//                        workers, plus the generator's own seconds
// TAV_BENCH_BUILD_JOBS (default 2) compilers run at once: on a shared
// machine the rows are heavy, and the figures are CPU seconds per process
// either way. TAV_BENCH_BUILD_DIR (default the system's temporary folder)
// holds the sources while a row runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codegen.h"
#include "guestgen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_list(const char* s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = s; *p; ++p) {
    if (*p == '|') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

struct Built {
  bool ok = false;
  std::string error;
  double generate_s = 0;             // the generator, wall seconds in this process
  double compile_cpu_s = 0;          // every compiler process, user + system
  double peak_rss_mb = 0;            // the largest of them
  size_t bytes = 0;                  // every generated file
  std::vector<double> part_cpu_s;    // each compiled file's
};

// Compiles the files with `jobs` compilers at a time, each timed by its own
// resource use.
bool compile_all(const std::vector<std::vector<std::string>>& commands, int jobs, Built& b) {
  std::map<pid_t, size_t> running;
  size_t next = 0;
  b.part_cpu_s.assign(commands.size(), 0);
  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && int(running.size()) < jobs) {
      std::vector<char*> argv;
      for (const std::string& a : commands[next]) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        b.error = "cannot start " + commands[next][0];
        return false;
      }
      running[pid] = next++;
    }
    int status = 0;
    rusage ru{};
    const pid_t pid = wait4(-1, &status, 0, &ru);
    if (pid < 0) {
      b.error = "wait4 failed";
      return false;
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const size_t i = it->second;
    running.erase(it);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      b.error = "compile failed: " + commands[i].back();
      return false;
    }
    const double s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    b.part_cpu_s[i] = s;
    b.compile_cpu_s += s;
    b.peak_rss_mb = std::max(b.peak_rss_mb, double(ru.ru_maxrss) / 1024.0);
  }
  return true;
}

// Translates the program as the game is translated and compiles every file.
Built translate_and_build(const guestgen::Program& p) {
  Built b;
  const std::vector<uint8_t> exe = guestgen::psx_exe(p);
  codegen::Image img;
  std::vector<codegen::Symbol> syms;
  if (!codegen::load_psx_exe(exe, img, b.error) || !codegen::parse_symbols(guestgen::symbol_list(p), syms, b.error))
    return b;
  codegen::Options o;
  o.kind = codegen::Kind::Game;
  o.name = "bench";
  o.parts = TAV_TRANSLATED_PARTS;
  o.cold_options = split_list(TAV_TRANSLATED_COLD_OPTIONS);
  const auto t0 = std::chrono::steady_clock::now();
  const codegen::Output out = codegen::generate(img, syms, o);
  b.generate_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const char* root = std::getenv("TAV_BENCH_BUILD_DIR");
  std::error_code ec;
  const fs::path dir = fs::path(root && *root ? root : fs::temp_directory_path(ec).string()) /
                       ("tav_build_bench_" + std::to_string(getpid()));
  fs::create_directories(dir, ec);
  if (ec) {
    b.error = "cannot make " + dir.string();
    return b;
  }
  std::vector<std::vector<std::string>> commands;
  const std::vector<std::string> flags = split_list(TAV_TRANSLATED_FLAGS);
  for (const auto& [name, text] : out.files) {
    b.bytes += text.size();
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  for (const auto& [name, text] : out.files) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cpp") != 0) continue;
    std::vector<std::string> c{TAV_CXX};
    c.insert(c.end(), flags.begin(), flags.end());
    const fs::path opt = dir / (name.substr(0, name.size() - 4) + ".opt");
    if (fs::exists(opt)) c.push_back("@" + opt.string());
    c.insert(c.end(), {"-c", (dir / name).string(), "-o", (dir / (name + ".o")).string()});
    commands.push_back(std::move(c));
  }
  b.ok = compile_all(commands, env_int("TAV_BENCH_BUILD_JOBS", 2), b);
  fs::remove_all(dir, ec);
  return b;
}

// Longest first on `workers`: when the last one ends.
double makespan(std::vector<double> jobs, int workers) {
  std::sort(jobs.rbegin(), jobs.rend());
  std::vector<double> load(size_t(workers), 0.0);
  for (double j : jobs) *std::min_element(load.begin(), load.end()) += j;
  return *std::max_element(load.begin(), load.end());
}

void report(benchmark::State& state, const Built& b, uint32_t insns) {
  state.counters["bytes_per_insn"] = double(b.bytes) / insns;
  state.counters["compile_s_per_kinsn"] = b.compile_cpu_s / (insns / 1000.0);
  state.counters["peak_rss_mb"] = b.peak_rss_mb;
  state.counters["instructions"] = insns;
}

// The small functions the function rows call (at most 16 instructions each).
const std::vector<uint32_t> kLeaves = {12, 10, 14, 9};

// Compile seconds of the 1,000-instruction row's function and of the small
// ones alone, for growth.
double g_small_s = -1, g_per_insn_1000 = -1;

double small_program_s() {
  if (g_small_s < 0) {
    guestgen::Shape sh;
    sh.seed = 5;
    sh.sizes = {16};
    sh.sizes.insert(sh.sizes.end(), kLeaves.begin(), kLeaves.end());
    sh.leaf_calls = 16;
    const Built b = translate_and_build(guestgen::make_program(sh));
    g_small_s = b.ok ? b.compile_cpu_s : 0;
  }
  return g_small_s;
}

// The row's program translated and built once an iteration; false (the
// row skipped with the reason) when a step failed.
bool run_row(benchmark::State& state, const guestgen::Program& p, Built& b) {
  for (auto _ : state) {
    b = translate_and_build(p);
    if (!b.ok) {
      state.SkipWithError(b.error.c_str());
      return false;
    }
  }
  report(state, b, p.instructions);
  return true;
}

void BM_TranslateAndBuildFunction(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  guestgen::Shape sh;
  sh.seed = 5;
  sh.sizes = {n};
  sh.sizes.insert(sh.sizes.end(), kLeaves.begin(), kLeaves.end());
  sh.leaf_calls = 16;
  const guestgen::Program p = guestgen::make_program(sh);
  const double small = small_program_s();
  Built b;
  if (!run_row(state, p, b)) return;
  const double per_insn = std::max(0.0, b.compile_cpu_s - small) / n;
  if (n == 1000) g_per_insn_1000 = per_insn;
  if (g_per_insn_1000 > 0) state.counters["growth"] = per_insn / g_per_insn_1000;
  state.counters["compile_s"] = b.compile_cpu_s;
}
BENCHMARK(BM_TranslateAndBuildFunction)
    ->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TranslateAndBuildGame(benchmark::State& state) {
  guestgen::Shape sh;
  sh.seed = 11;
  sh.sizes = guestgen::game_sizes(sh.seed, 300000, 3000);
  const guestgen::Program p = guestgen::make_program(sh);
  Built b;
  if (!run_row(state, p, b)) return;
  state.counters["functions"] = double(p.functions.size());
  state.counters["parts"] = double(b.part_cpu_s.size());
  state.counters["wall_s_8_cores"] = b.generate_s + makespan(b.part_cpu_s, 8);
  state.counters["compile_s"] = b.compile_cpu_s;
}
BENCHMARK(BM_TranslateAndBuildGame)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
