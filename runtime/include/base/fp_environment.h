// The floating-point environment contract of the host.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The default floating-point environment: round to nearest, and in MXCSR
// all six exception masks set, flush-to-zero and denormals-are-zero clear
// (bits 6-15 equal 0x1F80; the sticky flags are ignored).
int psx_host_fp_environment_is_default(void);
// Restores it; 1 when it holds afterwards.
int psx_host_fp_environment_set_default(void);
// 2 when the default environment holds, else 0.
int psx_host_fp_environment_contract(void);

#ifdef __cplusplus
}
#endif
