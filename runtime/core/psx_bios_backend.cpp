// The active BIOS backend's dispatch entries. The built-in backend is
// active until another one is chosen.
#include "psx_bios_backend.h"

#include "psx_dispatch.h"

namespace {
const PsxBiosBackendEntries kBuiltin = {OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call};
const PsxBiosBackendEntries* s_active = &kBuiltin;
}  // namespace

extern "C" {

void psx_bios_set_backend_entries(const PsxBiosBackendEntries* entries) {
  s_active = entries ? entries : &kBuiltin;
}

void psx_dispatch(CPUState* cpu, uint32_t pc) { s_active->dispatch(cpu, pc); }

void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
  s_active->dispatch_call(cpu, pc, ret);
}

int psx_bios_scph1001_active(void) { return 0; }

}  // extern "C"
