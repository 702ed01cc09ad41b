// The files and loaded bytes of the running plugin's resources in the
// committed plan: a plugin names a resource id of its own package and
// feature. Both answer 0 outside a plugin callback or without a usable plan.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 with the UTF-8 path and its NUL in out; 0 with out "" (when it has
// room) for a missing resource, an empty path or one that does not fit.
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t capacity);
// 1 with the resource's verified bytes (valid until the next plan is
// installed); 0 with null and 0 when it has none.
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, uint64_t* size);

#ifdef __cplusplus
}
#endif
