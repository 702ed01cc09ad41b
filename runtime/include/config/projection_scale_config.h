// The projection scale ([video] fov_scale) of a game configuration file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The configured scale (finite, above 0, at most 8), 1.0 without one. Any
// problem (an unreadable or invalid file, a value that is not a number or
// out of range) prints "tavrun: [video] fov_scale ignored (<reason>);
// using 1.0 (faithful)" on standard error and gives 1.0.
double psx_projection_scale_load_config(const char* path);

#ifdef __cplusplus
}
#endif
