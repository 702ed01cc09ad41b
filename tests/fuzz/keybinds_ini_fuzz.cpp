// The launcher's keyboard binds (keybinds.ini) on arbitrary files: reading
// never crashes; what the store holds after its rewrite of the file reads
// back the same from that rewrite, and a second rewrite changes no byte.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/psx_binds.h"

namespace {

std::vector<int32_t> snapshot(const char* path) {
  std::vector<int32_t> keys;
  for (int seat = 0; seat < KVU_PSX_SEATS; ++seat)
    for (int input = 0; input < KVU_PSX_INPUTS; ++input)
      for (int slot = 0; slot < 2; ++slot) keys.push_back(kvu_psx_binds_get_slot(path, seat, input, slot));
  return keys;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& folder() {
  static const std::string f = [] {
    // Every rewrite is fsynced: in memory when the machine has /dev/shm.
    std::string t = access("/dev/shm", W_OK) == 0 ? "/dev/shm/keybinds_fuzz_XXXXXX" : "/tmp/keybinds_fuzz_XXXXXX";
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
  const std::string path = folder() + "/keybinds.ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  kvu_psx_binds_host_defaults(nullptr, 0);
  kvu_psx_binds_save(path.c_str());
  const std::vector<int32_t> held = snapshot(path.c_str());
  const std::string once = read(path);
  kvu_psx_binds_host_defaults(nullptr, 0);
  if (snapshot(path.c_str()) != held) std::abort();
  kvu_psx_binds_save(path.c_str());
  if (read(path) != once) std::abort();
  return 0;
}
