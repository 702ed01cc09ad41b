// The built-in packages that set host behaviour directly: disc speed, fast
// loading, the debug server, precision geometry, bezel artwork, 8 MB of
// main RAM and HD textures. Missing or malformed options fall back to the
// defaults below; the setters refuse what they cannot take and say so.
#include <cstdio>

#include "app/host_setters.h"
#include "app/mod_builtin_packages.h"
#include "app/mod_hd_textures.h"
#include "core/ram_geometry.h"
#include "debug/debug_server.h"
#include "gte/pgxp.h"
#include "mod_builtin_options.h"
#include "mods/mod_registry.h"

namespace builtin {

// Turns package options into calls on the host setters. Each registered callback reads its options
// as text, parses any number here and passes the result on, keeping no state of its own. The
// ten-character limit holds the sum below 10^10, so the 64-bit value cannot overflow before the
// range test: "4294967295" passes, while "4294967296", "+4" and "0" all give 0.
uint32_t whole_positive(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

}  // namespace builtin

namespace {

using builtin::option;
using builtin::whole_positive;

constexpr uint32_t kDefaultDiscDivisor = 4;
constexpr uint32_t kDefaultInstantBudget = 32;
constexpr uint32_t kDefaultLoadMultiplier = 4;

void cd_speed() {
  const char* pkg = "psx.enhancement.cd-speed";
  if (option<16>(pkg, "cd-speed", "instant") != "true") {
    const uint32_t multiplier = whole_positive(option<32>(pkg, "cd-speed", "multiplier"));
    // Bad text parses to 0, so "8x" becomes 4 here and the setter never gets 0 for both arguments.
    psx_mod_set_disc_speed(multiplier ? multiplier : kDefaultDiscDivisor, 0);
    return;
  }
  const uint32_t budget = whole_positive(option<32>(pkg, "cd-speed", "instant_budget"));
  psx_mod_set_disc_speed(0, budget ? budget : kDefaultInstantBudget);
}

void fast_loading() {
  const char* pkg = "psx.enhancement.fast-loading";
  if (option<16>(pkg, "fast-loading", "uncapped") == "true") {
    // The pair 0, 0 is kept for uncapped: below, a multiplier of 0 is replaced by 4, so malformed
    // text cannot lift the cap.
    psx_mod_set_load_acceleration(0, 0);
    return;
  }
  const uint32_t multiplier = whole_positive(option<32>(pkg, "fast-loading", "multiplier"));
  psx_mod_set_load_acceleration(multiplier ? multiplier : kDefaultLoadMultiplier, 0);
}

// The request only: the host keeps the server opt-in and on loopback.
void debug_server() { debug_server_request(1); }

void pgxp() {
  const char* pkg = "psx.enhancement.pgxp";
  const int culling = option<16>(pkg, "pgxp", "culling") == "true";
  const int cpu_mode = option<16>(pkg, "pgxp", "cpu_mode") == "true";
  pgxp_mod_request(1, cpu_mode, culling);
  // These two are on unless the text is exactly "false", while the two above are off unless it is
  // exactly "true". With no options set, geometry and perspective are requested without culling or
  // CPU mode.
  const int geometry = option<16>(pkg, "pgxp", "geometry") != "false";
  const int perspective = option<16>(pkg, "pgxp", "perspective") != "false";
  psx_pgxp_session_request_corrections(geometry, perspective);
}

void bezel() {
  const std::string path = builtin::resource_path<1024>("artwork");
  // A path that does not fit in 1024 bytes with its NUL also ends here, and the setter is not
  // called.
  if (path.empty()) {
    std::fputs("tavrun: bezel artwork enabled with no image selected\n", stdout);
    return;
  }
  psx_mod_set_bezel_artwork(path.c_str());
}

void main_ram_8mb() { psx_mod_set_main_ram_8mb(1); }

void hd_textures() {
  const int dump = builtin::own_option<16>("dump") == "true";
  const std::string replacements = builtin::own_option<16>("replacements");
  // Missing text means on, but any other text than "true", such as "yes", means off.
  psx_mod_set_hd_texture_pack("pack", replacements.empty() || replacements == "true", dump);
}

}  // namespace

void mod_register_builtin_host_packages() {
  psx_mod_register_activation_plugin("psx.cd-speed", cd_speed);
  psx_mod_register_activation_plugin("psx.fast-loading", fast_loading);
  psx_mod_register_activation_plugin("psx.debug-server", debug_server);
  psx_mod_register_activation_plugin("psx.pgxp", pgxp);
  psx_mod_register_activation_plugin("psx.bezel", bezel);
  psx_mod_register_activation_plugin("psx.8mb-ram", main_ram_8mb);
  psx_mod_register_activation_plugin("psx.hd-textures", hd_textures);
}
