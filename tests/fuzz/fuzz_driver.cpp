// Replay and mutation driver for fuzz targets in the normal build.
//
// Takes the libFuzzer command line subset that our tests use:
//   -runs=N              mutated runs after the seeds (0: seeds only)
//   -max_total_time=S    stop mutating after S seconds
//   -max_len=N           longest mutated input (default: 4096 or twice the
//                        largest seed, whichever is larger)
//   -timeout=S           one input running longer than S seconds is a hang
//   -malloc_limit_mb=N   one allocation above N MiB + 256 * input size fails
//   -seed=N              seed of the mutation generator (default 1)
//   -dict=FILE           words (libFuzzer's dictionary form: one quoted word
//                        a line, an optional name= before it, \xNN, \\ and
//                        \" escapes, # comments) that mutations write in
//   <file or folder>...  seeds; folders are read in sorted name order
//
// The run is deterministic for a given seed set and -seed: the only source of
// nondeterminism is the time bound, which can only shorten the run. On a
// crash, hang or oversized allocation the current input is written to
// "crash-<program>.bin" in the working folder, so it can be replayed by
// passing that file as the only argument.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/splitmix64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

// Present when the program runs under AddressSanitizer (gcc or clang).
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
#define TAV_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_FUZZ_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// State read by the signal and death handlers: plain data only.
const uint8_t* g_current = nullptr;
size_t g_current_size = 0;
char g_crash_path[512] = "crash-fuzz.bin";
volatile sig_atomic_t g_in_run = 0;
size_t g_alloc_limit = 0;  // per-allocation limit during a run; 0: off
volatile sig_atomic_t g_alloc_reported = 0;

void write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void say(const char* text) { write_all(2, text, std::strlen(text)); }

// Async-signal-safe: open, write, close only.
void dump_current_input() {
  if (!g_in_run) return;
  int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (g_current_size > 0) write_all(fd, g_current, g_current_size);
  ::close(fd);
  say("fuzz driver: input written to ");
  say(g_crash_path);
  say("\n");
}

void on_fatal_signal(int sig) {
  if (sig == SIGALRM) say("fuzz driver: an input ran past the time limit (hang)\n");
  dump_current_input();
  signal(sig, SIG_DFL);
  if (sig == SIGALRM) _exit(70);
  raise(sig);
}

void check_allocation(size_t size) {
  if (g_in_run && g_alloc_limit != 0 && size > g_alloc_limit && !g_alloc_reported) {
    g_alloc_reported = 1;
    char line[160];
    std::snprintf(line, sizeof line,
                  "fuzz driver: one allocation of %zu bytes for an input of %zu bytes "
                  "(limit %zu)\n",
                  size, g_current_size, g_alloc_limit);
    say(line);
    dump_current_input();
    _exit(71);
  }
}

void malloc_hook(const volatile void*, size_t size) { check_allocation(size); }
void free_hook(const volatile void*) {}

struct Options {
  uint64_t runs = 20000;
  double max_seconds = 15.0;
  size_t max_len = 0;
  unsigned timeout = 10;
  size_t malloc_limit_mb = 64;
  uint64_t seed = 1;
  std::string dict;
  std::vector<std::string> inputs;
};

bool parse_flag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.size() <= name.size() + 1 || arg.substr(0, name.size()) != name ||
      arg[name.size()] != '=')
    return false;
  value = std::string(arg.substr(name.size() + 1));
  return true;
}

bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string v;
    try {
      if (parse_flag(arg, "-runs", v))
        opt.runs = std::stoull(v);
      else if (parse_flag(arg, "-max_total_time", v))
        opt.max_seconds = std::stod(v);
      else if (parse_flag(arg, "-max_len", v))
        opt.max_len = std::stoull(v);
      else if (parse_flag(arg, "-timeout", v))
        opt.timeout = static_cast<unsigned>(std::stoul(v));
      else if (parse_flag(arg, "-malloc_limit_mb", v))
        opt.malloc_limit_mb = std::stoull(v);
      else if (parse_flag(arg, "-seed", v))
        opt.seed = std::stoull(v);
      else if (parse_flag(arg, "-dict", v))
        opt.dict = v;
      else if (!arg.empty() && arg[0] == '-') {
        std::fprintf(stderr, "fuzz driver: unknown option %s\n", argv[i]);
        return false;
      } else {
        opt.inputs.emplace_back(arg);
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "fuzz driver: bad value in %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool collect_seeds(const std::vector<std::string>& inputs,
                   std::vector<std::vector<uint8_t>>& seeds) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(input, ec)) {
      for (const auto& entry : fs::directory_iterator(input, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(input, ec)) {
      files.emplace_back(input);
    } else {
      std::fprintf(stderr, "fuzz driver: no seed file or folder %s\n", input.c_str());
      return false;
    }
    for (const fs::path& f : files) {
      std::vector<uint8_t> bytes;
      if (!read_file(f, bytes)) {
        std::fprintf(stderr, "fuzz driver: cannot read %s\n", f.c_str());
        return false;
      }
      seeds.push_back(std::move(bytes));
    }
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One dictionary line: blank or a comment gives true and no word; a word
// gives true and the word; anything else false.
bool parse_dict_line(const std::string& line, std::vector<uint8_t>& word, bool& have) {
  have = false;
  word.clear();
  size_t i = line.find_first_not_of(" \t\r");
  if (i == std::string::npos || line[i] == '#') return true;
  const size_t quote = line.find('"', i);
  if (quote == std::string::npos) return false;
  for (i = quote + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      word.push_back(static_cast<uint8_t>(line[i]));
      continue;
    }
    if (++i == line.size()) return false;
    if (line[i] == '\\' || line[i] == '"') {
      word.push_back(static_cast<uint8_t>(line[i]));
    } else if (line[i] == 'x' && i + 2 < line.size() && hex_digit(line[i + 1]) >= 0 && hex_digit(line[i + 2]) >= 0) {
      word.push_back(static_cast<uint8_t>(hex_digit(line[i + 1]) * 16 + hex_digit(line[i + 2])));
      i += 2;
    } else {
      return false;
    }
  }
  if (i == line.size() || line.find_first_not_of(" \t\r", i + 1) != std::string::npos || word.empty()) return false;
  have = true;
  return true;
}

bool read_dict(const std::string& path, std::vector<std::vector<uint8_t>>& words) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "fuzz driver: cannot read the dictionary %s\n", path.c_str());
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::vector<uint8_t> word;
    bool have = false;
    if (!parse_dict_line(line, word, have)) {
      std::fprintf(stderr, "fuzz driver: %s:%d: not a dictionary word\n", path.c_str(), n);
      return false;
    }
    if (have) words.push_back(std::move(word));
  }
  return true;
}

struct Rng {
  uint64_t state;
  uint64_t next() { return splitmix64_next(&state); }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Bytes that tend to matter to text formats and binary headers alike.
constexpr uint8_t kInterestingBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '\r', '\t', ' ',
                                         '"',  '\'', '\\', '=',  '[',  ']',  '{',  '}',  ',',
                                         '.',  '#',  '-',  '+',  '0',  '9',  'x',  'e',  '_'};
constexpr uint32_t kInterestingWords[] = {0u,          1u,          0x7FFFFFFFu, 0x80000000u,
                                          0xFFFFFFFFu, 0x80010000u, 0x801FFFF0u, 0x80200000u,
                                          0x00000800u, 0xFFFFF800u, 0x10000u,    0xFFFFu};

void mutate(std::vector<uint8_t>& data, const std::vector<std::vector<uint8_t>>& seeds,
            const std::vector<std::vector<uint8_t>>& dict, Rng& rng, size_t max_len) {
  const int steps = 1 + static_cast<int>(rng.below(6));
  for (int s = 0; s < steps; ++s) {
    switch (rng.below(dict.empty() ? 9 : 11)) {
      case 0:  // flip a bit
        if (!data.empty()) data[rng.below(data.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
        break;
      case 1:  // set a random byte
        if (!data.empty()) data[rng.below(data.size())] = static_cast<uint8_t>(rng.next());
        break;
      case 2:  // set an interesting byte
        if (!data.empty())
          data[rng.below(data.size())] = kInterestingBytes[rng.below(std::size(kInterestingBytes))];
        break;
      case 3: {  // insert a few bytes
        size_t n = 1 + rng.below(8);
        size_t at = rng.below(data.size() + 1);
        std::vector<uint8_t> ins(n);
        for (auto& b : ins)
          b = rng.below(2) ? kInterestingBytes[rng.below(std::size(kInterestingBytes))]
                           : static_cast<uint8_t>(rng.next());
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
        break;
      }
      case 4: {  // erase a range
        if (data.empty()) break;
        size_t at = rng.below(data.size());
        size_t n = 1 + rng.below(std::min<size_t>(data.size() - at, 64));
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // duplicate a chunk somewhere else
        if (data.empty()) break;
        size_t from = rng.below(data.size());
        size_t n = 1 + rng.below(std::min<size_t>(data.size() - from, 128));
        std::vector<uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(from),
                                   data.begin() + static_cast<std::ptrdiff_t>(from + n));
        size_t at = rng.below(data.size() + 1);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        break;
      }
      case 6: {  // overwrite with an interesting little-endian word
        if (data.size() < 4) break;
        uint32_t w = kInterestingWords[rng.below(std::size(kInterestingWords))];
        size_t at = rng.below(data.size() - 3) & ~size_t{rng.below(2) ? 3u : 0u};
        for (int i = 0; i < 4; ++i)
          data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (8 * i));
        break;
      }
      case 7: {  // splice with another seed
        if (seeds.empty()) break;
        const auto& other = seeds[rng.below(seeds.size())];
        if (other.empty()) break;
        size_t cut = rng.below(data.size() + 1);
        size_t from = rng.below(other.size());
        data.resize(cut);
        data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      case 8:  // truncate
        if (!data.empty()) data.resize(rng.below(data.size()));
        break;
      case 9: {  // insert a dictionary word
        const auto& w = dict[rng.below(dict.size())];
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(rng.below(data.size() + 1)), w.begin(), w.end());
        break;
      }
      case 10: {  // write a dictionary word over the bytes there
        const auto& w = dict[rng.below(dict.size())];
        const size_t at = rng.below(data.size() + 1);
        if (at + w.size() > data.size()) data.resize(at + w.size());
        std::copy(w.begin(), w.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
    }
  }
  if (data.size() > max_len) data.resize(max_len);
}

void run_one(const std::vector<uint8_t>& input, const Options& opt) {
  // An exactly sized heap copy, so a read past the end is caught.
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) std::memcpy(buf, input.data(), input.size());
  g_current = buf;
  g_current_size = input.size();
  g_alloc_limit =
      opt.malloc_limit_mb == 0 ? 0 : opt.malloc_limit_mb * 1024 * 1024 + 256 * input.size();
  if (opt.timeout) alarm(opt.timeout);
  g_in_run = 1;
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : buf, input.size());
  g_in_run = 0;
  if (opt.timeout) alarm(0);
  g_current = nullptr;
  g_current_size = 0;
  std::free(buf);
}

}  // namespace

#ifndef TAV_FUZZ_ASAN
// Without a sanitizer there are no malloc hooks: watch operator new instead,
// which is what the code under test allocates through.
void* operator new(std::size_t size) {
  check_allocation(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  Options opt;
  if (!parse_options(argc, argv, opt)) return 2;

  std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s.bin",
                fs::path(argv[0]).filename().c_str());
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) signal(sig, on_fatal_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(dump_current_input);
  if (__sanitizer_install_malloc_and_free_hooks)
    __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);

  std::vector<std::vector<uint8_t>> seeds, dict;
  if (!collect_seeds(opt.inputs, seeds)) return 2;
  if (!opt.dict.empty() && !read_dict(opt.dict, dict)) return 2;

  size_t max_len = opt.max_len;
  if (max_len == 0) {
    max_len = 4096;
    for (const auto& s : seeds) max_len = std::max(max_len, s.size() * 2);
  }

  const auto start = std::chrono::steady_clock::now();
  run_one({}, opt);
  for (const auto& s : seeds) run_one(s, opt);

  Rng rng{opt.seed};
  uint64_t done = 0;
  std::vector<uint8_t> data;
  for (; done < opt.runs; ++done) {
    if ((done & 63) == 0) {
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= opt.max_seconds) break;
    }
    if (seeds.empty())
      data.clear();
    else
      data = seeds[rng.below(seeds.size())];
    mutate(data, seeds, dict, rng, max_len);
    run_one(data, opt);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("fuzz driver: %zu seeds, %zu dictionary words, %llu mutated runs in %.1f s, no failure\n",
              seeds.size(), dict.size(), static_cast<unsigned long long>(done), elapsed.count());
  return 0;
}
