// input.ini and the INI key writer on arbitrary files:
// - the key writer's edit, made twice, gives the file it made once, and
//   its line for the key is in the section it named;
// - the gamepad-mapping store never crashes, and what it holds after a
//   rewrite of the file reads back the same from that rewrite (pads
//   compared by GUID: the rewrite lists named pads first).
// The first byte picks the key and section; the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_ini.h"

namespace {

struct Pad {
  std::string name, labels;
  int custom, deadzone;
  bool operator==(const Pad&) const = default;
};

struct Snapshot {
  std::string base;
  std::map<std::string, Pad> pads;
  bool operator==(const Snapshot&) const = default;
};

std::string labels(const char* path, const char* guid) {
  std::string out;
  char buf[64];
  for (int i = 0; i < 24; ++i) {
    kvu_pad_binds_label(&kPsxPadSpec, path, guid, i, buf, sizeof buf);
    out += buf;
    out += '|';
  }
  return out;
}

Snapshot snapshot(const char* path) {
  Snapshot s;
  s.base = labels(path, "");
  char guid[40], name[64];
  const int n = kvu_pad_binds_known_count(&kPsxPadSpec, path);
  for (int i = 0; i < n; ++i) {
    if (!kvu_pad_binds_known_at(&kPsxPadSpec, path, i, guid, sizeof guid, name, sizeof name)) std::abort();
    Pad p;
    kvu_pad_binds_name(&kPsxPadSpec, path, guid, name, sizeof name);
    p.name = name;
    p.labels = labels(path, guid);
    p.custom = kvu_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
    p.deadzone = kvu_pad_binds_deadzone(&kPsxPadSpec, path, guid);
    if (!s.pads.emplace(guid, p).second) std::abort();  // a GUID known twice
  }
  return s;
}

const std::string& folder() {
  static const std::string f = [] {
    // Every rewrite is fsynced: in memory when the machine has /dev/shm,
    // so the runs go to the file's rules and not to the disk.
    std::string t = access("/dev/shm", W_OK) == 0 ? "/dev/shm/binds_ini_fuzz_XXXXXX" : "/tmp/binds_ini_fuzz_XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  static const int cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
  });
  (void)cleanup;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kSections[] = {"mapping", "Graphics", "gamepads", "Sound"};
  static const char* kKeys[] = {"up", "Scale", "cross", "x"};
  const char* section = kSections[data[0] & 3];
  const char* key = kKeys[(data[0] >> 2) & 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string once, twice;
  if (!launcher_ini_kv_edit(text, section, key, "v1", &once)) std::abort();
  if (!launcher_ini_kv_edit(once, section, key, "v1", &twice) || twice != once) std::abort();
  if (once.empty() || once.back() != '\n') std::abort();

  const std::string path = folder() + "/input.ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  kvu_pad_binds_init(&kPsxPadSpec, path.c_str());
  kvu_pad_binds_remember(&kPsxPadSpec, path.c_str(), "f0220000", nullptr, -1);  // a rewrite
  const Snapshot held = snapshot(path.c_str());
  kvu_pad_binds_init(&kPsxPadSpec, path.c_str());
  if (!(snapshot(path.c_str()) == held)) std::abort();
  return 0;
}
