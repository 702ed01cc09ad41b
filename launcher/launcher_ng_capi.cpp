// The relaunch record and the text copy every fixed buffer of the launcher
// goes through.
#include "launcher/launcher_ng_capi.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_relaunch_lock;
char g_last_relaunch_exe[512];

}  // namespace

void kelvane_copy_text(char* buffer, int size, const char* text) {
  if (!buffer || size < 1) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > static_cast<size_t>(size - 1)) {
    n = static_cast<size_t>(size - 1);
    // Back up over continuation bytes so that no character is cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

void kelvane_launcher_record_relaunch_exe(const char* path) {
  std::lock_guard<std::mutex> hold(g_relaunch_lock);
  kelvane_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, path);
}

int kelvane_launcher_relaunch_exe(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::lock_guard<std::mutex> hold(g_relaunch_lock);
  if (!g_last_relaunch_exe[0]) return 0;
  kelvane_copy_text(buffer, size, g_last_relaunch_exe);
  return 1;
}
