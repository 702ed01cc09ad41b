// The code provider record through which the host frame, autocapture and
// the debug server reach the background compiler; the compiler tier; and
// the interpreted-only session seal that the loader and the compiler share
// (all or nothing: compiler first, then loader, undone on a refusal).
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_loader.h"

namespace {

// The same record serves whichever backend is resolved; its name does not follow s_backend.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
const CodeProvider* s_active_provider = &s_gcc;
// 0 until the first resolve, then 1 for gcc or 3 for tcc.
int s_backend = 0;

}  // namespace

extern "C" {

// The environment wins only with one of the four known names; otherwise the requested name counts,
// and null or an unknown name means auto. An explicit "gcc" gives 1 even when gcc_available is 0,
// while auto then gives 3.
int overlay_backend_resolve(const char* requested, int gcc_available) {
  const char* e = psx_env_value(PSX_ENV_OVERLAY_BACKEND);
  const char* w = requested ? requested : "";
  if (e && *e &&
      (!std::strcmp(e, "gcc") || !std::strcmp(e, "tcc") || !std::strcmp(e, "auto-no-gcc") || !std::strcmp(e, "auto")))
    w = e;
  if (!std::strcmp(w, "gcc")) s_backend = 1;
  else if (!std::strcmp(w, "tcc") || !std::strcmp(w, "auto-no-gcc")) s_backend = 3;
  else s_backend = gcc_available ? 1 : 3;
  return s_backend;
}

const char* overlay_backend_name(int id) {
  switch (id) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active(void) { return s_backend; }

const CodeProvider* code_provider_init(const char* requested, int gcc_available) {
  // With both halves sealed nothing is resolved, and the backend and active provider stay as they
  // were.
  if (overlay_loader_session_interpreted_sealed() && autocompile_session_interpreted_sealed()) return nullptr;
  overlay_backend_resolve(requested, gcc_available);
  s_active_provider = &s_gcc;
  return s_active_provider;
}

const CodeProvider* code_provider_active(void) { return s_active_provider; }

int code_provider_session_seal_interpreted(void) {
  // Tested before the cycle count, so that a repeated seal still succeeds once the guest has run.
  if (overlay_loader_session_interpreted_sealed() && autocompile_session_interpreted_sealed()) return 1;
  if (psx_get_cycle_count() != 0) return 0;
  // Asks the loader before the compiler is changed, so that a foreseeable refusal needs no
  // undoing.
  if (!overlay_loader_session_can_seal_interpreted()) return 0;
  if (!autocompile_session_set_interpreted(1)) return 0;
  if (overlay_loader_session_set_interpreted(1)) return 1;
  autocompile_session_set_interpreted(0);
  return 0;
}

int code_provider_session_end_interpreted(void) {
  // Kept so that a refusal by the loader can put the compiler back as it was, sealed or not.
  const int compiler = autocompile_session_interpreted_sealed();
  if (!compiler && !overlay_loader_session_interpreted_sealed()) return 1;
  if (!autocompile_session_set_interpreted(0)) return 0;
  if (overlay_loader_session_set_interpreted(0)) return 1;
  autocompile_session_set_interpreted(compiler);
  return 0;
}

int code_provider_session_interpreted_sealed(void) {
  // A session with only one half sealed counts as not sealed.
  return overlay_loader_session_interpreted_sealed() && autocompile_session_interpreted_sealed();
}

}  // extern "C"
