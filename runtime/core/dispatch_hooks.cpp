// Hooks the dispatcher asks before its table (null means "not offered"),
// and the mark that native code returns every transfer of control to the
// dispatcher, which the static constructors of the generated dispatch
// files set before the program's entry runs.
#include "psx_dispatch.h"

PsxDispatchHook g_psx_bios_hle_hook = nullptr;
PsxDispatchHook g_psx_func_override_hook = nullptr;
int g_psx_cps_mode = 0;
// The entry of the last guest function native code ran (samplers on other
// threads read it with relaxed loads and accept a stale value).
uint32_t g_psx_last_fn_entry = 0;
