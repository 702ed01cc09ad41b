// The launcher's two preparation callbacks, run on its job thread: the
// conversion of a raw disc dump by the project's script, and the build of
// a BIOS backend from the player's own image; and the lock that keeps the
// BIOS check (interface thread) off the backend registry while a backend
// is being built and registered.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/bios_resolution.h"
#include "app/launcher_bridge.h"
#include "base/runtime_files.h"
#include "overlay/bios_module.h"
#include "platform/process.h"

namespace {

std::mutex g_bios_registry_lock;

void put(char* buffer, int size, const char* format, ...) {
  if (!buffer || size <= 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
}

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string g_program_folder_override;

std::string program_folder() {
  if (!g_program_folder_override.empty()) return g_program_folder_override;
  const char* argv0 = ae_launcher_argv0();
  return exe_dir_from_argv(argv0 && *argv0 ? argv0 : nullptr).string();
}

struct ProgressForward {
  KelvaneProgressFn progress;
  void* user;
};

void forward_progress(void* ctx, float fraction, const char* text) {
  auto* f = static_cast<ProgressForward*>(ctx);
  if (f && f->progress) f->progress(f->user, fraction, text);
}

}  // namespace

std::mutex& launcher_bios_registry_lock() { return g_bios_registry_lock; }

void launcher_prepare_set_program_folder_for_tests(const char* folder) {
  g_program_folder_override = folder ? folder : "";
}

std::string launcher_prepare_disc_script() {
  // The program's own folder, then the package (project) root just above
  // it; never further up, so a script planted higher is never run.
  const std::filesystem::path folder = program_folder();
  for (const std::filesystem::path& root : {folder, folder.parent_path()}) {
    const std::filesystem::path script = root / "tools" / "prepare_disc.py";
    if (!root.empty() && regular_file(script.string())) return script.string();
  }
  return {};
}

int ae_prepare_disc(const char* source, char* out, int out_size, char* err, int err_size) {
  if (!source || !*source || !out || out_size <= 0) return 0;
  out[0] = 0;
  if (err && err_size > 0) err[0] = 0;
  if (!regular_file(source)) {
    put(err, err_size, "Source dump not found.");
    return 0;
  }
  const std::string script = launcher_prepare_disc_script();
  if (script.empty()) {
    put(err, err_size, "tools/prepare_disc.py not found near the executable.");
    return 0;
  }
  const std::filesystem::path root = std::filesystem::path(script).parent_path().parent_path();
  const std::filesystem::path out_dir = root / "vltd";
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  // python3 is found on PATH and given its arguments as they are: no shell
  // ever reads the paths.
  const std::vector<std::string> argv = {"python3", script, source, "--out-dir", out_dir.string()};
  PlatSpawnOptions options;
  options.search_path = 1;
  options.capture_stdout = 1;
  options.capture_stderr = 1;
  std::string why;
  PlatProcess* child = plat_process_spawn(argv, &options, &why);
  int code = -1;
  if (child && plat_process_wait(child, -1, &code) != 1) code = -1;
  if (child) plat_process_release(child);
  if (code != 0) {
    put(err, err_size, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", code);
    return 0;
  }
  std::filesystem::path result = out_dir / "Vellum Tide (USA).cue";
  if (!regular_file(result.string())) result = out_dir / "Vellum Tide (USA).bin";
  if (!regular_file(result.string())) {
    put(err, err_size, "prepare_disc finished but no .cue/.bin was written.");
    return 0;
  }
  const std::string text = std::filesystem::absolute(result, ec).lexically_normal().string();
  if (static_cast<int>(text.size()) >= out_size) {  // a path is never cut
    put(err, err_size, "The prepared disc's path is too long.");
    return 0;
  }
  put(out, out_size, "%s", text.c_str());
  return 1;
}

int ae_bios_prepare(const char* path, char* err, int err_size, KelvaneProgressFn progress, void* progress_user) {
  if (err && err_size > 0) err[0] = 0;
  if (!path || !*path) {
    put(err, err_size, "No BIOS selected.");
    return 0;
  }
  const std::string folder = program_folder();
  const char* argv0 = ae_launcher_argv0();
  std::filesystem::path file = resolve_bios_path(path, argv0 && *argv0 ? argv0 : nullptr);
  if (file.empty()) file = path;
  ProgressForward forward{progress, progress_user};
  char reason[256] = {};
  const PsxBiosBackend* backend = nullptr;
  {
    // The build registers the new backend; the BIOS check waits its turn.
    std::lock_guard<std::mutex> hold(g_bios_registry_lock);
    psx_bios_module_set_progress(forward_progress, &forward);
    backend = psx_bios_module_acquire(file.string().c_str(), folder.c_str(), 1, reason, sizeof reason);
    psx_bios_module_set_progress(nullptr, nullptr);
  }
  if (!backend) {
    put(err, err_size, "%s", reason[0] ? reason : "BIOS prepare failed.");
    return 0;
  }
  if (progress) progress(progress_user, 1.0f, "BIOS ready.");
  return 1;
}
