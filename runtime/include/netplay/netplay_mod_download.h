// Whether a package a peer sent may be installed. Mods run code, so a
// download is installed only when it waits in the store's staging folder
// (not yet in the catalog), the player agreed to it, and the plan with it
// resolves to the host's verified plan fingerprint. This build has no
// lobby client and receives nothing; the rule stands for the day it does.
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

// 1 when installing is allowed; else 0 with the reason in why (when given).
// host_plan_fp and staged_plan_fp are 64 hexadecimal digits each.
int psx_lobby_mod_download_acceptable(const char* host_plan_fp, const char* staged_plan_fp, int staged, int consent,
                                      char* why, size_t why_size);

#ifdef __cplusplus
}
#endif
