// The start-up overlay worker. The capture store's place comes from the
// environment or from ".tavrun.env"/".env" files, which are read only from
// the project root and the executable's folder. The compile command is the
// bundled toolchain's, run as an argument vector; a command that names any
// other program is taken only from the player's own settings or the
// environment, and is logged.
//
// The native compiler may live in a shared compiler store that several
// programs use: a folder "overlay-clang-<H>" whose "SHA256SUMS.txt" lists
// every file with its SHA-256 and itself hashes to H, which the toolchain's
// marker names. Other users may be able to change a shared folder between
// its check and the compiler's run, so what runs is a private copy (in the
// cache, mode 0700) made of exactly the bytes that were checked: each file
// is read once, hashed and written as it is read. A copy from an earlier
// start is used when its own list and files check out the same way.
#include "overlay/overlay_setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/host_span_ring.h"
#include "config/env_switches.h"
#include "config/read_limits.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_services.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

bool given(PsxEnvSwitch which, std::string* out) {
  const char* v = psx_env_value(which);
  if (!v || !*v) return false;
  *out = v;
  return true;
}

bool set(PsxEnvSwitch which) { return psx_env_flag(which, 0) != 0; }

std::string trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

// A path the compile command can carry: the command is split into words at
// blanks outside double quotes, so a quote or a control character in a
// path would change the words the compiler tool is given.
bool carries(const std::string& p) {
  for (const unsigned char c : p)
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

[[noreturn]] void store_corrupt(const fs::path& what) {
  throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + what.string() +
                           "; repair or reinstall the shared compiler store, or rebuild as portable");
}

[[noreturn]] void copy_failed(const fs::path& what) {
  throw std::runtime_error("cannot make the private copy of the shared overlay compiler: " + what.string());
}

bool lower_hex64(const std::string& s, size_t at) {
  if (s.size() < at + 64) return false;
  for (size_t i = at; i < at + 64; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

std::string hex32(const uint8_t md[32]) {
  static const char* k = "0123456789abcdef";
  std::string h;
  for (int i = 0; i < 32; ++i) {
    h += k[md[i] >> 4];
    h += k[md[i] & 15];
  }
  return h;
}

// Reads a regular file through one descriptor opened without following a
// final link: its bytes, at most cap.
bool read_regular(const fs::path& p, std::string& out, size_t cap) {
  const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= cap;
  out.clear();
  char b[65536];
  while (ok) {
    const ssize_t n = read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + size_t(n) > cap) ok = false;
    if (n <= 0) break;
    out.append(b, size_t(n));
  }
  close(fd);
  return ok;
}

// Streams a regular file (no final link) through SHA-256, and into sink
// when one is given. The hex digest, or empty when it cannot be read.
std::string hash_regular(const fs::path& p, FILE* sink, bool* executable) {
  const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  PlatSha256* h = nullptr;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (h = plat_sha256_begin()) != nullptr;
  if (ok && executable) *executable = (st.st_mode & S_IXUSR) != 0;
  char b[65536];
  while (ok) {
    const ssize_t n = read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = plat_sha256_update(h, b, size_t(n)) == 1 && (!sink || std::fwrite(b, 1, size_t(n), sink) == size_t(n));
  }
  close(fd);
  uint8_t md[32];
  if (h && plat_sha256_finish(h, md) == 1 && ok) return hex32(md);
  return "";
}

struct SumLine {
  std::string digest, name;
};

// The list's lines, each checked as the store's rules want; the failure
// names the list. A name is relative, in "/" notation, in its normal form
// and never climbs out of the store.
std::vector<SumLine> parse_sums(const std::string& text, const fs::path& list) {
  std::vector<SumLine> out;
  bool compiler = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= 66 || line[64] != ' ' || line[65] != ' ' || !lower_hex64(line, 0)) store_corrupt(list);
    const std::string name = line.substr(66);
    const fs::path np(name);
    if (np.is_absolute() || name.find('\\') != std::string::npos || name.find(':') != std::string::npos ||
        np.lexically_normal().generic_string() != name)
      store_corrupt(list);
    for (const auto& part : np)
      if (part == "..") store_corrupt(list);
    compiler = compiler || name == "bin/clang";
    out.push_back({line.substr(0, 64), name});
  }
  if (!compiler) store_corrupt(list);
  return out;
}

// The lock beside the store, held (shared) until the program ends, so
// that a store updater that takes it exclusively waits for us.
void hold_store_lock(const fs::path& store) {
  static int s_lock_fd = -1;
  if (s_lock_fd >= 0) return;
  const fs::path lock = store.string() + ".lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_SH) != 0) {
    if (fd >= 0) close(fd);
    store_corrupt(lock);
  }
  s_lock_fd = fd;
}

struct CopyJob {
  fs::path from;
  std::string digest;
  bool executable = false;
  bool matched = false;
};

int copy_checked(FILE* out, void* ctx) {
  CopyJob& j = *static_cast<CopyJob*>(ctx);
  j.matched = hash_regular(j.from, out, &j.executable) == j.digest;
  return j.matched ? 1 : 0;
}

// The private copy at copy checks out: its list hashes to h and each file
// listed has the list's digest.
bool private_copy_good(const fs::path& copy, const std::string& h) {
  std::string text;
  uint8_t md[32];
  if (!read_regular(copy / "SHA256SUMS.txt", text, 64u << 20) || !plat_sha256(text.data(), text.size(), md) ||
      hex32(md) != h)
    return false;
  try {
    for (const SumLine& l : parse_sums(text, copy / "SHA256SUMS.txt"))
      if (hash_regular(copy / l.name, nullptr, nullptr) != l.digest) return false;
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

}  // namespace

std::string resolve_overlay_compiler_path(const std::string& toolchain, const std::string& line,
                                          const std::string& private_dir) {
  const fs::path t(toolchain);
  const fs::path marker = t / "compiler-store.sha256";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) {
    if (line.empty()) return "";
    fs::path p = fs::path(line).is_absolute() ? fs::path(line) : t / line;
    p = fs::absolute(p, ec).lexically_normal();
    if (ec || !fs::is_regular_file(p, ec)) return "";
    return p.string();
  }
  std::string m;
  if (!read_regular(marker, m, 4096) || m.size() != 65 || !lower_hex64(m, 0) || m[64] != '\n') store_corrupt(marker);
  const std::string h = m.substr(0, 64);
  const fs::path compiler(line);
  if (!compiler.is_absolute() || compiler.filename() != "clang" || compiler.parent_path().filename() != "bin")
    store_corrupt(t / "compiler.txt");
  const fs::path store = compiler.parent_path().parent_path();
  const std::string folder = "overlay-clang-" + h;
  if (store.filename() != folder) store_corrupt(store);
  hold_store_lock(store);

  const fs::path copy = fs::path(private_dir) / folder;
  if (!overlay_cache_make_private_dir(private_dir.c_str()))
    throw std::runtime_error("overlay compiler copy folder is not private: " + private_dir);
  if (private_copy_good(copy, h)) return (copy / "bin" / "clang").string();

  // The list as read once: hashed, parsed and copied from these bytes.
  const fs::path list = store / "SHA256SUMS.txt";
  std::string text;
  uint8_t md[32];
  if (!read_regular(list, text, 64u << 20) || !plat_sha256(text.data(), text.size(), md) || hex32(md) != h)
    store_corrupt(list);
  // A copy cut short is removed: nothing of a store that failed is kept.
  struct Partial {
    const fs::path& copy;
    bool done = false;
    ~Partial() {
      std::error_code e;
      if (!done) fs::remove_all(copy, e);
    }
  } partial{copy};
  for (const SumLine& l : parse_sums(text, list)) {
    CopyJob job{store / l.name, l.digest};
    const std::string sub = fs::path(l.name).parent_path().generic_string();
    if (!sub.empty() && !plat_make_dir_below(copy.c_str(), sub.c_str())) copy_failed(copy / sub);
    if (!plat_file_write_below(copy.c_str(), l.name.c_str(), copy_checked, &job)) {
      if (!job.matched) store_corrupt(store / l.name);
      copy_failed(copy / l.name);
    }
    if (job.executable && ::chmod((copy / l.name).c_str(), 0700) != 0) copy_failed(copy / l.name);
  }
  struct ListJob {
    const std::string* text;
  } lj{&text};
  if (!plat_file_write_below(
          copy.c_str(), "SHA256SUMS.txt",
          [](FILE* out, void* ctx) {
            const std::string& t = *static_cast<ListJob*>(ctx)->text;
            return std::fwrite(t.data(), 1, t.size(), out) == t.size() ? 1 : 0;
          },
          &lj))
    copy_failed(copy / "SHA256SUMS.txt");
  partial.done = true;
  return (copy / "bin" / "clang").string();
}

std::map<std::string, std::string> overlay_env_file(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::error_code ec;
  if (!fs::exists(path, ec)) return vars;
  std::string text;
  const std::string refused = TavrunV4::read_text_within(path, path, TavrunV4::kEnvFileLimits, &text);
  if (!refused.empty()) {
    std::fprintf(stderr, "tavrun: %s; its overlay capture settings are not used\n", refused.c_str());
    return vars;
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    vars.emplace(trim(line.substr(0, eq)), std::move(v));
  }
  return vars;
}

std::string build_overlay_compile_command(const std::string& toolchain, const std::string& captures,
                                          const std::string& tier_dir, const std::string& compiler) {
  for (const std::string* p : {&toolchain, &captures, &tier_dir, &compiler})
    if (!carries(*p)) return "";
  std::string c = quoted(toolchain + "/tav_overlay_compile") + " --captures " + quoted(captures) + " --out-dir " +
                  quoted(tier_dir) + " --recompiler " + quoted(toolchain + "/tav_codegen") + " --runtime-include " +
                  quoted(toolchain + "/include");
  if (!compiler.empty()) c += " --cxx " + quoted(compiler);
  return c;
}

void overlay_compile_setup_worker(const OverlaySetupInputs& in) {
  const fs::path exe = in.exe_dir.empty() ? fs::path(".") : fs::path(in.exe_dir);
  const std::string cache = (exe / "cache").string();
  const fs::path fallback = exe / "overlay_captures.json";

  // Capture store.
  std::string store, root;
  fs::path base = in.project_root;
  bool have_store = given(PSX_ENV_OVERLAY_CAPTURES, &store), have_root = given(PSX_ENV_OVERLAY_CAPTURE_ROOT, &root);
  if (!have_store && !have_root) {
    std::vector<fs::path> files;
    if (!in.project_root.empty()) {
      files.push_back(fs::path(in.project_root) / ".tavrun.env");
      files.push_back(fs::path(in.project_root) / ".env");
    }
    files.push_back(exe / ".tavrun.env");
    for (const auto& f : files) {
      const std::map<std::string, std::string> vars = overlay_env_file(f.string());
      const auto s = vars.find("PSX_OVERLAY_CAPTURES"), r = vars.find("PSX_OVERLAY_CAPTURE_ROOT");
      if (s == vars.end() && r == vars.end()) continue;
      if (s != vars.end()) store = s->second, have_store = true;
      if (r != vars.end()) root = r->second, have_root = true;
      base = f.parent_path();
      break;
    }
  }
  fs::path path = fallback;
  if (have_store) path = fs::path(store).is_absolute() ? fs::path(store) : base / store;
  else if (have_root) path = (fs::path(root).is_absolute() ? fs::path(root) : base / root) / in.game_id / "overlay_captures.json";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "tavrun: cannot create overlay capture store %s: %s\n", path.parent_path().c_str(),
                 ec.message().c_str());
    path = fallback;
  } else {
    path = path.lexically_normal();
  }
  if (!overlay_capture_set_path(path.c_str())) {
    path = fallback;
    if (!overlay_capture_set_path(path.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("tavrun: additive overlay capture store = %s (+ .d history)\n", path.c_str());

  // Capture history.
  std::string persist;
  if (in.capture_history && !in.capture_persist_dir.empty()) {
    const fs::path p = fs::path(in.project_root) / in.capture_persist_dir;
    fs::create_directories(p, ec);
    if (ec) std::fprintf(stderr, "tavrun: cannot create overlay capture history %s: %s\n", p.c_str(), ec.message().c_str());
    else persist = p.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    in.game_id.c_str());

  // Loader and blocklist.
  overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t a : in.native_block) overlay_loader_native_block_add(a & 0x1FFFFFFFu);
  if (!in.native_block.empty())
    std::printf("tavrun: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  overlay_autocapture_set_enabled(0);

  // Toolchain: the bundled compile tool and generator beside the executable.
  const std::string tool = (exe / "overlay_toolchain").string();
  const bool toolchain =
      access((tool + "/tav_overlay_compile").c_str(), X_OK) == 0 && access((tool + "/tav_codegen").c_str(), X_OK) == 0 &&
      (set(PSX_ENV_OVERLAY_ALLOW_STALE_TOOLCHAIN) ||
       autocompile_check_toolchain_hash((tool + "/include").c_str(), overlay_loader_codegen_hash()));
  std::string compiler;
  {
    std::ifstream f(tool + "/compiler.txt");
    std::string line;
    if (f && std::getline(f, line)) line = trim(line);
    compiler = resolve_overlay_compiler_path(tool, line, cache + "/compiler-store");
    if (!line.empty() && !fs::path(line).is_absolute() && compiler.empty())
      throw std::runtime_error("bundled overlay compiler is missing: " + (fs::path(tool) / line).string());
  }
  const int gcc = (in.gcc_cmd_set || toolchain) && (autocompile_toolchain_available() || !compiler.empty()) ? 1 : 0;
  const int backend = overlay_backend_resolve(in.backend.c_str(), gcc);
  const std::string tier = backend == 3 ? "tcc" : "gcc";
  char tier_dir[1024];
  if (!overlay_cache_tier_dir(cache.c_str(), in.game_id.empty() ? "UNKNOWN" : in.game_id.c_str(), tier.c_str(),
                              in.config_hash, tier_dir, sizeof tier_dir))
    throw std::runtime_error("overlay cache path exceeds runtime limit");

  // The command. One from game.toml may only start the bundled tool.
  std::string cmd;
  const bool toml_set = backend == 3 ? in.tcc_cmd_set : in.gcc_cmd_set;
  const std::string toml = backend == 3 ? in.tcc_cmd : in.gcc_cmd;
  if (toml_set) {
    std::vector<std::string> words;
    std::error_code e1, e2;
    if (autocompile_split_command(toml.c_str(), &words) &&
        fs::equivalent(fs::path(words[0]), fs::path(tool) / "tav_overlay_compile", e1) && !e1) {
      cmd = toml;
    } else {
      std::printf("tavrun: overlay autocompile command of game.toml ignored: it may only start the bundled "
                  "compiler; another program must come from the player's settings or PSX_OVERLAY_AUTOCOMPILE_CMD\n");
    }
  }
  if (cmd.empty() && toolchain) {
    cmd = build_overlay_compile_command(tool, path.string(), tier_dir, compiler);
    if (cmd.empty())
      std::printf("tavrun: %s tier: a path of the bundled toolchain's command holds a quote or control character; no "
                  "compile command (overlay gaps -> interpreter)\n",
                  tier.c_str());
    else
      std::printf("tavrun: %s tier using bundled toolchain (%s) with %s\n", tier.c_str(), tool.c_str(),
                  compiler.empty() ? "c++ from PATH" : compiler.c_str());
  } else if (cmd.empty()) {
    std::printf("tavrun: %s tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n", tier.c_str(),
                tool.c_str());
  }
  if (!in.player_cmd.empty()) {
    cmd = in.player_cmd;
    std::printf("tavrun: overlay autocompile command from the player's settings: %s\n", cmd.c_str());
  }
  std::string env_cmd;
  if (given(PSX_ENV_OVERLAY_AUTOCOMPILE_CMD, &env_cmd)) {
    cmd = env_cmd;
    std::printf("tavrun: overlay autocompile command overridden by environment: %s\n", cmd.c_str());
  }
  if (set(PSX_ENV_OVERLAY_AUTOCOMPILE_OFF)) {
    std::printf("tavrun: overlay autocompile disabled by environment\n");
    cmd.clear();
  }
  if (!cmd.empty()) {
    if (!overlay_cache_make_private_dir(tier_dir))
      throw std::runtime_error(std::string("overlay cache folder is not private: ") + tier_dir);
    autocompile_set_cache_paths(cache.c_str(), path.c_str());
    std::string cwd;
    if (!given(PSX_ENV_OVERLAY_AUTOCOMPILE_CWD, &cwd)) cwd = in.project_root;
    autocompile_configure(cmd.c_str(), cwd.c_str());
    overlay_autocapture_set_enabled(1);
    std::printf("tavrun: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                cache.c_str(), path.c_str());
  }
  code_provider_init(in.backend.c_str(), gcc);
}

void overlay_frame_step() {
  uint64_t t = host_span_begin();
  overlay_autocapture_tick();
  host_span_end(HOST_SPAN_AUTOCAPTURE_TICK, t, 0);
  if (const CodeProvider* p = code_provider_active(); p && p->poll) {
    t = host_span_begin();
    p->poll();
    host_span_end(HOST_SPAN_PROVIDER_POLL, t, 0);
  }
}

void overlay_shutdown() {
  autocompile_shutdown();
  code_provider_session_end_interpreted();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
}
