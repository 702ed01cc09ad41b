// The installation rule of a package a peer sent (netplay/netplay_mod_download.h).
#include "netplay/netplay_mod_download.h"

#include <cstdio>
#include <cstring>

namespace {

// Accepts exactly 64 hex digits in either case and refuses null. same_hex relies on this length
// check, since it has none of its own.
bool hex64(const char* text) {
  if (!text || std::strlen(text) != 64) return false;
  for (const char* c = text; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F'))) return false;
  return true;
}

// Letter case is ignored, so "AB" equals "ab". The loop watches only the end of a, so b must be at
// least as long; the caller runs hex64 on both first.
bool same_hex(const char* a, const char* b) {
  for (; *a; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'F') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'F') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return true;
}

// Returns 0 so that a check can report and leave in one statement. The reason is optional and is
// cut to fit the buffer.
int refuse(char* why, size_t size, const char* text) {
  if (why && size) std::snprintf(why, size, "%s", text);
  return 0;
}

}  // namespace

// The checks run in a fixed order and the first failure gives the reason. Consent comes last, so
// its message appears only for a staged package whose plan already matches the host's.
extern "C" int psx_lobby_mod_download_acceptable(const char* host_plan_fp, const char* staged_plan_fp, int staged,
                                                 int consent, char* why, size_t why_size) {
  if (!staged) return refuse(why, why_size, "The downloaded mod is not in the staging folder.");
  if (!hex64(host_plan_fp)) return refuse(why, why_size, "The host offered no verified mod plan.");
  if (!hex64(staged_plan_fp) || !same_hex(host_plan_fp, staged_plan_fp))
    return refuse(why, why_size, "The downloaded mod does not give the host's mod plan.");
  if (!consent) return refuse(why, why_size, "The downloaded mod waits for the player's consent.");
  if (why && why_size) why[0] = '\0';
  return 1;
}
