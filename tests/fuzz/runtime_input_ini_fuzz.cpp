// input.ini as the runtime reads it at start, against the launcher's store
// that writes it: any bytes read within the bounds; after the launcher
// rewrites the file, every source the runtime then binds a control of the
// default map or of a remembered pad to is the one the launcher shows for
// it (the two programs read the launcher's file alike).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/input_seat.h"
#include "base/runtime_files.h"
#include "base/text.h"
#include "fuzz_temp_dir.h"
#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_ini.h"

namespace {

const char* const kPsxKey[24] = {"up",    "down",  "left",  "right",    "triangle", "circle",  "cross",   "square",
                                 "l1",    "l2",    "r1",    "r2",       "l3",       "r3",      "start",   "select",
                                 "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

// The runtime's control of that name in a map.
const PsxButtonMap& control(const PsxControllerMap& m, const char* name) {
  for (const PsxButtonMap& c : m)
    if (std::string(c.name) == name) return c;
  std::abort();
}

// What the runtime binds agrees with the launcher's label, or is nothing
// (the launcher shows a default where its file says "none", and keeps a
// source the runtime does not know).
void agree(const PsxControllerMap& m, const char* path, const char* guid) {
  char label[64];
  for (int i = 0; i < 24; ++i) {
    const PsxButtonMap& c = control(m, kPsxKey[i]);
    if (c.sources.empty()) continue;
    kvu_pad_binds_label(&kPsxPadSpec, path, guid, i, label, sizeof label);
    if (c.sources != parse_source_list(label)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& dir = fuzzdir::dir("runtime_input_ini");
  const std::string file = (dir / "input.ini").string();
  const std::string argv0 = (dir / "tavrun").string();
  runtime_files_set_module_path(argv0.c_str());  // the program's folder is the scratch folder
  fuzzdir::write(file, data, size);
  load_input_config(argv0.c_str());
  std::string text;
  const bool launcher_reads = launcher_ini_read_file(file.c_str(), &text) >= 0;
  kvu_pad_binds_init(&kPsxPadSpec, file.c_str());
  // A rewrite: a new pad, or with the store's 16 slots taken, a new name
  // for the first one.
  char guid[40], name[64];
  if (kvu_pad_binds_known_count(&kPsxPadSpec, file.c_str()) < KVU_PAD_MAX_MAPS)
    kvu_pad_binds_remember(&kPsxPadSpec, file.c_str(), "f0220000", nullptr, -1);
  else if (kvu_pad_binds_known_at(&kPsxPadSpec, file.c_str(), 0, guid, sizeof guid, name, sizeof name))
    kvu_pad_binds_rename(&kPsxPadSpec, file.c_str(), guid, "Fuzz pad");
  // A file the launcher refuses it leaves as it was; one that is not text
  // (the launcher carries a binary comment through) the runtime does not
  // read at all.
  text.clear();
  if (!launcher_reads || launcher_ini_read_file(file.c_str(), &text) != 1 || !text_looks_plain(text)) return 0;
  load_input_config(argv0.c_str());
  agree(controller_map, file.c_str(), "");
  const int n = kvu_pad_binds_known_count(&kPsxPadSpec, file.c_str());
  for (int k = 0; k < n; ++k) {
    if (!kvu_pad_binds_known_at(&kPsxPadSpec, file.c_str(), k, guid, sizeof guid, name, sizeof name)) std::abort();
    const auto it = controller_maps_by_guid.find(guid);
    if (it == controller_maps_by_guid.end()) std::abort();  // a pad the launcher keeps, unknown to the runtime
    agree(it->second, file.c_str(), guid);
  }
  return 0;
}
