// The atomic whole-file write used for every file the runtime rewrites.
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "platform/file.h"

namespace psx {

bool atomic_write_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  const std::string& t = target.native();
  if (t.empty() || t.back() == '/' || !target.has_filename()) return fail("destination has no filename");
  // A file the player marked read-only (no write bit at all) is left alone,
  // although the folder would allow the rename.
  struct stat st;
  if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    return fail("atomic replace failed");
  int step = PLAT_REPLACE_DONE;
  if (plat_file_replace_atomic(t.c_str(), data, size, &step, nullptr)) return true;
  switch (step) {
    case PLAT_REPLACE_NO_NAME: return fail("destination has no filename");
    case PLAT_REPLACE_RENAME_FAILED: return fail("atomic replace failed");
    default: return fail("temporary write failed");
  }
}

}  // namespace psx
