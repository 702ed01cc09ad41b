// Compiled BIOS modules.
//
// Cache: <base>/cache/bios/linux-x64/bm3_<codegen hash>_f0/<STEM>_<CRC>.so,
// folders created private (0700). Beside each module the builder writes
// <module>.sha256 before the module appears; a module is loaded only when
// its bytes still have that digest, and the loader maps exactly the bytes
// it checked (an anonymous memory file), so nothing can change them
// between the check and the load.
//
// Toolchain: <base>/overlay_toolchain holds "tavrun-bios" (the code
// generator), "include" (the runtime headers the generated sources use),
// optionally "compiler.txt" (first line: the C++ compiler; without it "c++"
// from the search path) and "seeds/<STEM>.syms", the function entries of
// a known image (without them the generator finds only what calls reach,
// not the functions of the call tables). The builder runs from an argument
// vector, never through a shell.
#include "overlay/bios_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "config/env_switches.h"
#include "core/memory.h"
#include "core/overrides.h"
#include "core/traps.h"
#include "overlay/overlay_services.h"
#include "platform/crypto.h"
#include "platform/dl.h"
#include "platform/process.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_mods.h"

// The 24 slots take 192 bytes on this 64-bit target and the remaining 8 hold the rest, the size
// field included. Modules are compiled against this layout, so a slot cannot be added, dropped or
// moved here without changing the array in psx_bios_module_fill_callbacks and the module side as
// well.
static_assert(sizeof(PsxBiosModuleHostCallbacks) == 200, "the module's host table layout");

extern "C" {
extern uint64_t g_dispatch_static_hits;
extern uint32_t g_debug_current_func_addr;
extern int g_psx_mod_guest_functions;
}

namespace {

constexpr uint32_t kImageSize = 0x80000u;
// Upper bound for a dump that identify will look at, 8 MiB. It is wider than kImageSize, so a file
// of another size is still hashed and looked up rather than refused as unreadable.
constexpr uint32_t kMaxDump = 0x800000u;
constexpr int kFlavor = 0;

// Callback and context are a pair, set together by psx_bios_module_set_progress and used
// synchronously, on the thread that runs psx_bios_module_acquire.
PsxBiosModuleProgress s_progress_fn = nullptr;
void* s_progress_ctx = nullptr;
// Holds only the latest note, cut to 511 characters. psx_bios_module_last_message hands out this
// buffer itself, so the text a caller sees changes with the next note.
char s_last_msg[512];

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_msg);
  std::fflush(stdout);
}

// Truncates to fit and always terminates: with a size of 8, "module file missing" becomes "module
// ". A null or zero-sized buffer means the caller does not want the text.
void set_error(char* buf, size_t size, const std::string& text) {
  if (!buf || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
}

void progress(float f, const char* text) {
  if (s_progress_fn) s_progress_fn(s_progress_ctx, f, text);
}

bool regular_file(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The limit stops the reading but is no failure: up to one 64 KiB block beyond it may be in out,
// and the result is still true. A caller for whom the limit matters must compare out.size()
// itself, as identify does.
bool read_whole(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.insert(out.end(), buf, buf + n);
    if (out.size() > limit) break;
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Lower-case hex, the form the recorded digest is compared in. When hashing fails the result is
// empty, which can never equal the 64 characters taken from the .sha256 file, so the load is
// refused.
std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t md[32];
  if (!plat_sha256(bytes.data(), bytes.size(), md)) return "";
  char hex[65];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[64], hence 65 bytes.
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return std::string(hex, 64);
}

struct Known {
  const char* stem;
  const char* display;
};

// A retail image of the known list, or this program's own BIOS.
bool known_image(uint32_t crc, uint32_t size, Known* out) {
  // The known list goes first, so an image it contains gets the list's stem even if it is also the
  // built-in one. The stem matters beyond display: it names the cache file and the seeds file.
  if (const PsxKnownBiosImage* k = psx_known_bios_lookup(crc, size)) {
    *out = {k->stem, k->display_id};
    return true;
  }
  // A zero CRC in the built-in descriptor counts as having no built-in image, so a dump whose CRC
  // happens to be 0 is not taken for it.
  if (size == kImageSize && OpenBIOS_psx_bios_image.crc32 != 0 && crc == OpenBIOS_psx_bios_image.crc32 &&
      OpenBIOS_psx_bios_image.size == kImageSize) {
    *out = {"OPENBIOS", "OpenBIOS"};
    return true;
  }
  return false;
}

// 0 identified, 1 unreadable or a size out of range, 2 unknown image.
int identify(const char* path, uint32_t* crc, Known* k) {
  std::vector<uint8_t> bytes;
  // The size is checked again because read_whole returns true for a file that ran over the limit.
  // An empty file counts as unreadable too, and in all these cases crc and k are left unset.
  if (!path || !read_whole(path, bytes, kMaxDump) || bytes.empty() || bytes.size() > kMaxDump) return 1;
  *crc = crc32_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return known_image(*crc, static_cast<uint32_t>(bytes.size()), k) ? 0 : 2;
}

// The ABI number and the code generator's hash are part of the folder, so a module built for
// another ABI or generator is simply not found. The folder hash is in lower case and the file's
// CRC in upper case: stem OPENBIOS with CRC 0xABCD ends in /OPENBIOS_0000ABCD.so.
std::string cache_path(const std::string& base, const char* stem, uint32_t crc) {
  char b[1400];
  const int n = std::snprintf(b, sizeof b, "%s/cache/bios/%s/bm%u_%08x_f%d/%s_%08X.so", base.c_str(),
                              overlay_loader_arch_abi(), PSX_BIOS_MODULE_ABI, overlay_loader_codegen_hash(), kFlavor,
                              stem, crc);
  // snprintf returns the length it needed, so n at or above the buffer size means the path was
  // cut. A cut path could name a different file; the empty string returned instead is refused by
  // regular_file and by the callers.
  return n > 0 && n < static_cast<int>(sizeof b) ? std::string(b) : std::string();
}

struct Toolchain {
  std::string folder, builder, include, compiler;
};

// Finds an executable name on the search path.
std::string on_path(const char* name) {
  const char* path = psx_host_var(PSX_HOSTVAR_PATH);
  if (!path) return "";
  std::string p = path;
  for (size_t start = 0; start <= p.size();) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry, as in "/usr/bin::/bin", conventionally means the current directory; here it
    // is passed over, so the compiler is never picked up from wherever the program was started.
    if (!dir.empty()) {
      const std::string cand = dir + "/" + name;
      if (regular_file(cand) && access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Fills all of t only when it returns true. The builder and the headers are both required, while
// compiler.txt is optional and may be wrong without harm to the result: it then falls back to the
// search path.
bool probe_toolchain(const std::string& base, Toolchain* t) {
  t->folder = base + "/overlay_toolchain";
  t->builder = t->folder + "/tavrun-bios";
  t->include = t->folder + "/include";
  struct stat st;
  if (!regular_file(t->builder) || access(t->builder.c_str(), X_OK) != 0) return false;
  if (stat(t->include.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  t->compiler.clear();
  std::vector<uint8_t> txt;
  if (read_whole(t->folder + "/compiler.txt", txt, 4096)) {
    std::string line(txt.begin(), txt.end());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // The line is used as one file name, not as a command. A bare name such as "clang++" is not
    // looked up on the search path, and a line with options after the compiler names no file, so
    // both normally end in the "c++" fallback.
    if (regular_file(line)) t->compiler = line;
  }
  if (t->compiler.empty()) t->compiler = on_path("c++");
  return !t->compiler.empty();
}

// Creates each parent of file in turn, but not file itself: for "/a/b/c.so" it tries "/a" and
// "/a/b". Results are ignored since most parents normally exist already, and an existing folder
// keeps its mode; a real failure shows up later, when the builder cannot write.
void make_private_dirs(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i)
    if (file[i] == '/') mkdir(file.substr(0, i).c_str(), 0700);
}

// The builder's progress lines.
void report_line(const std::string& raw) {
  size_t b = 0;
  while (b < raw.size() && (raw[b] == ' ' || raw[b] == '\t')) ++b;
  std::string line = raw.substr(b);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Blank lines and lines mentioning this opcode go no further than the log; run_builder has
  // already echoed them to stdout.
  if (line.empty() || line.find("opcode 0x2F") != std::string::npos) return;
  auto starts = [&](const char* p) { return line.compare(0, std::strlen(p), p) == 0; };
  // A line with no known prefix is still reported, with -1 for the fraction, so the callback has
  // to accept a negative value as "text only".
  float f = -1.0f;
  // Limits relayed builder text to 199 characters; the fixed texts below replace it.
  std::string text = line.substr(0, 199);
  if (starts("dump:")) {
    f = 0.05f;
  } else if (starts("emit:")) {
    f = 0.15f;
    text = "Recompiling your BIOS image\xE2\x80\xA6";
  } else if (starts("compile:")) {
    f = 0.3f;
    text = "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6";
  } else if (starts("self-check:")) {
    f = 0.9f;
    text = "Checking the built backend\xE2\x80\xA6";
  } else if (starts("PSX_BIOS_MODULE_PUBLISHED")) {
    f = 1.0f;
    text = "BIOS backend ready.";
  }
  progress(f, text.c_str());
}

// Runs the builder, relaying its output line by line; its exit code, -1
// when it could not be started.
int run_builder(const std::vector<std::string>& argv) {
  PlatSpawnOptions o;
  // Errors are merged into stdout so that one stream carries everything in order and the loop
  // below needs to follow only that one.
  o.capture_stdout = 1;
  o.capture_stderr = 1;
  o.merge_stderr = 1;
  std::string why;
  PlatProcess* p = plat_process_spawn(argv, &o, &why);
  if (!p) {
    note("cannot start %s: %s", argv[0].c_str(), why.c_str());
    return -1;
  }
  size_t seen = 0;
  std::string line;
  int code = -1;
  for (;;) {
    const int r = plat_process_wait(p, 100, &code);
    // The output is read after the wait, also in the round that sees the builder end, so its last
    // lines are not lost. The string grows from round to round, and seen marks how far it has been
    // relayed.
    const std::string& out = plat_process_stdout(p);
    for (; seen < out.size(); ++seen) {
      const char c = out[seen];
      std::fputc(c, stdout);
      // A line is cut at 1023 characters plus the current one, so output without line breaks
      // cannot grow the buffer without bound. The remainder is then reported as a line of its own.
      if (c == '\n' || line.size() >= 1023) {
        if (c != '\n') line += c;
        report_line(line);
        line.clear();
      } else {
        line += c;
      }
    }
    std::fflush(stdout);
    if (r != 0) {
      if (r < 0) code = -1;
      break;
    }
  }
  // The builder's last line may lack a line break and would otherwise never be reported.
  if (!line.empty()) report_line(line);
  plat_process_release(p);
  return code;
}

}  // namespace

extern "C" {

// The order of the slots is the contract with the module, which finds each entry by its index
// alone. Functions and addresses of host variables are mixed; through the latter the module reads
// and writes the host's own state, not copies.
void psx_bios_module_fill_callbacks(PsxBiosModuleHostCallbacks* r) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
  r->size = sizeof *r;
  void* const s[24] = {
      reinterpret_cast<void*>(&psx_arith_overflow),         reinterpret_cast<void*>(&psx_break),
      reinterpret_cast<void*>(&psx_unaligned_access),       reinterpret_cast<void*>(&psx_rfe_escape_check),
      reinterpret_cast<void*>(&dirty_ram_dispatch),         reinterpret_cast<void*>(&dirty_ram_is_dirty),
      reinterpret_cast<void*>(&dirty_ram_text_native_ok),   reinterpret_cast<void*>(&psx_kernel_bless_dispatchable),
      reinterpret_cast<void*>(&psx_game_address_in_text),   reinterpret_cast<void*>(&fntrace_is_game_started),
      reinterpret_cast<void*>(&fntrace_record),             reinterpret_cast<void*>(&debug_server_trace_dispatch),
      nullptr /* debug_server_log_probe: no probes in this build */,
      reinterpret_cast<void*>(&psx_segment_miss_record_kind),
      &g_psx_bios_hle_hook,                                 &g_psx_dispatch_depth,
      &g_dispatch_static_hits,                              &g_debug_current_func_addr,
      &g_psx_bail_flattened,                                &g_psx_ram_mask,
      &s_frame_count,                                       &g_psx_mod_guest_functions,
      reinterpret_cast<void*>(&psx_mod_dispatch_guest_function), &g_psx_func_override_hook,
  };
  // The array and the slots have the same element count, so this fills the table fully; the null
  // slot stays in place to keep the indexes after it unchanged.
  std::memcpy(r->slot, s, sizeof s);
}

int psx_bios_module_supported(const char* base) {
  Toolchain t;
  return psx_bios_bundled() && base && *base && probe_toolchain(base, &t) ? 1 : 0;
}

// Stricter than identify: an image of the known list with a size other than 0x80000 gets null. The
// pointer returned comes from the matching entry, not from the local k, and so outlives the call.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size) {
  Known k;
  return size == kImageSize && known_image(crc, size, &k) ? k.display : nullptr;
}

int psx_bios_module_cache_path(const char* base, const char* stem, uint32_t crc, char* buf, size_t size) {
  if (!base || !stem || !buf || size == 0) return 0;
  const std::string p = cache_path(base, stem, crc);
  // Nothing is written when the path does not fit with its terminator; a cut path is never handed
  // out.
  if (p.empty() || p.size() >= size) return 0;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 1;
}

// Looks only for the file. Digest, ABI and hash are checked on loading, so a cached module can
// still be rejected by psx_bios_module_load.
int psx_bios_module_is_cached(const char* bios_file, const char* base) {
  uint32_t crc = 0;
  Known k;
  if (!base || identify(bios_file, &crc, &k) != 0) return 0;
  return regular_file(cache_path(base, k.stem, crc)) ? 1 : 0;
}

const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t size) {
  const std::string p = path ? path : "";
  if (!regular_file(p)) {
    set_error(error, size, "module file missing");
    return nullptr;
  }
  std::vector<uint8_t> bytes, digest;
  // Only the first 64 characters of the digest file count, so a file name or line break after them
  // is allowed. A missing digest refuses the module just as a wrong one does.
  if (!read_whole(p, bytes, 1u << 30) || !read_whole(p + ".sha256", digest, 256) || digest.size() < 64) {
    set_error(error, size, "no SHA-256 recorded for the module (" + p + ".sha256)");
    return nullptr;
  }
  if (std::string(digest.begin(), digest.begin() + 64) != sha256_hex(bytes)) {
    set_error(error, size, "the module was changed after it was built: its SHA-256 differs from the recorded one");
    return nullptr;
  }
  std::string why;
  void* h = plat_dl_open_bytes(bytes.data(), bytes.size(), "tavrun-bios-module", &why);
  if (!h) {
    set_error(error, size, "dlopen failed (" + why + ")");
    return nullptr;
  }
  // Every refusal after the open goes through here, so the handle is closed exactly once. Nothing
  // may keep a pointer into the module before registration succeeds.
  auto fail = [&](const std::string& text) -> const PsxBiosBackend* {
    plat_dl_close(h);
    set_error(error, size, text);
    return nullptr;
  };
  auto abi = reinterpret_cast<uint32_t (*)()>(plat_dl_symbol(h, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<uint32_t (*)()>(plat_dl_symbol(h, "psx_bios_module_codegen_hash"));
  auto init = reinterpret_cast<int (*)(void* const*, PsxBiosModuleHostCallbacks*)>(plat_dl_symbol(h, "psx_bios_module_init"));
  auto backend = reinterpret_cast<const PsxBiosBackend* (*)()>(plat_dl_symbol(h, "psx_bios_module_backend"));
  if (!abi || !hash || !init || !backend) return fail("not a BIOS module (exports missing)");
  char b[96];
  // The ABI is compared before init is called, because init receives tables whose layout the ABI
  // number stands for. The hash comes next: generated code and runtime must agree even when the
  // tables do.
  if (abi() != PSX_BIOS_MODULE_ABI) {
    std::snprintf(b, sizeof b, "ABI tag %08x != host %08x", abi(), PSX_BIOS_MODULE_ABI);
    return fail(b);
  }
  if (hash() != overlay_loader_codegen_hash()) {
    std::snprintf(b, sizeof b, "codegen hash %08x != host %08x", hash(), overlay_loader_codegen_hash());
    return fail(b);
  }
  PsxBiosModuleHostCallbacks host;
  psx_bios_module_fill_callbacks(&host);
  if (!init(overlay_loader_callbacks(), &host)) return fail("module init refused the callback tables");
  const PsxBiosBackend* be = backend();
  if (!be || !be->image || !be->dispatch || !be->dispatch_call) return fail("module descriptor incomplete");
  // Registration comes last, once the descriptor is known to be complete. From here on the
  // registry refers to memory inside the module, which is why the handle is dropped without being
  // closed.
  if (!psx_bios_register(be)) return fail("backend registry full");
  note("loaded %s (%s, CRC %08X)", p.c_str(), be->image->image_id ? be->image->image_id : "?", be->image->crc32);
  return be;  // never unloaded
}

// Tries the cheapest source first: a module already registered, then the cached file, then a build
// if allow_build permits it. On null, error holds the reason; a successful call leaves error
// untouched.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_file, const char* base, int allow_build, char* error,
                                              size_t size) {
  if (!psx_bios_bundled()) {
    set_error(error, size, "no bundled backend (setup host)");
    return nullptr;
  }
  uint32_t crc = 0;
  Known k;
  const int id = identify(bios_file, &crc, &k);
  if (id == 1) {
    set_error(error, size, "cannot read the BIOS file");
    return nullptr;
  }
  if (id == 2) {
    set_error(error, size, "no shipped profile matches this image (size/CRC)");
    return nullptr;
  }
  // A module of this image loaded before (the built-in backend is not a
  // module, even for a dump of the built-in image).
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && !b->image->bundled && b->image->crc32 == crc && b->image->size == kImageSize) return b;
  }
  const std::string path = base ? cache_path(base, k.stem, crc) : std::string();
  if (path.empty()) {
    set_error(error, size, "cache path too long");
    return nullptr;
  }
  std::string rejected;
  if (regular_file(path)) {
    char why[256];
    if (const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), why, sizeof why)) return b;
    note("cached module %s rejected: %s (rebuilding)", path.c_str(), why);
    rejected = why;
    // Module and digest go together, so that the check after the build finds only what that build
    // wrote. This happens even when building is not allowed, and a later call then reports "not
    // built yet".
    std::remove(path.c_str());
    std::remove((path + ".sha256").c_str());
  }
  if (!allow_build) {
    set_error(error, size, rejected.empty() ? "not built yet" : "cached module rejected: " + rejected);
    return nullptr;
  }
  Toolchain t;
  if (!base || !*base || !probe_toolchain(base, &t)) {
    set_error(error, size, "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
  }
  // The parents must exist before the .src folder can be made, since mkdir creates only one level.
  make_private_dirs(path);
  const std::string src = path + ".src";
  mkdir(src.c_str(), 0700);
  std::vector<std::string> argv = {t.builder, "--kind", "bios-module", "--input", bios_file, "--out-dir", src,
                                   "--name", k.stem, "--parts", "4", "--build-module", path, "--cxx", t.compiler,
                                   "--runtime-include", t.include};
  const std::string seeds = t.folder + "/seeds/" + k.stem + ".syms";
  if (regular_file(seeds)) {
    argv.push_back("--symbols");
    argv.push_back(seeds);
  }
  note("building %s backend from %s with %s (one-time; this can take a while)", k.stem, bios_file, t.compiler.c_str());
  progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
  // The joined text is for the log only; the builder gets the vector, so spaces in a path do no
  // harm.
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  std::printf("psx_bios_module: %s\n", line.c_str());
  std::fflush(stdout);
  const int code = run_builder(argv);
  // The generated sources served only the build.
  std::error_code ec;
  // Runs before the exit code is looked at, so a failed build leaves no sources behind either. The
  // form with ec reports errors there instead of throwing.
  std::filesystem::remove_all(src, ec);
  if (code != 0) {
    char b[96];
    std::snprintf(b, sizeof b, "tavrun-bios exited %d (see log above)", code);
    set_error(error, size, b);
    return nullptr;
  }
  if (!regular_file(path)) {
    set_error(error, size, "builder reported success but wrote no module");
    return nullptr;
  }
  char why[256];
  // A fresh module passes the same digest, ABI and hash checks as a cached one. A builder that
  // does not match this host is noticed here, and there is no second attempt.
  if (const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), why, sizeof why)) return b;
  set_error(error, size, std::string("freshly built module rejected: ") + why);
  return nullptr;
}

void psx_bios_module_set_progress(PsxBiosModuleProgress callback, void* ctx) {
  s_progress_fn = callback;
  s_progress_ctx = ctx;
}

const char* psx_bios_module_last_message(void) { return s_last_msg; }

}  // extern "C"
