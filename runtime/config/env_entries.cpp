// The environment's entries by name prefix (config/env_switches.h), for
// the readers that need every variable of a family rather than one switch.
#include <cstring>

#include "config/env_switches.h"

extern char** environ;

extern "C" int psx_env_entries(const char* prefix, const char** out, int max) {
  const size_t n = prefix ? std::strlen(prefix) : 0;
  int count = 0;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry without "=" or whose name is shorter than the prefix has no
    // name of the family.
    if (!eq || static_cast<size_t>(eq - *e) < n || std::strncmp(*e, prefix ? prefix : "", n) != 0) continue;
    if (out && count < max) out[count] = *e;
    ++count;
  }
  return count;
}
