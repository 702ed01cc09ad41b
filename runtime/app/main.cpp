// Program entry of tavrun: the project tools' host is installed for
// start-up, which then runs.
#include "app/codegen_host_seam.h"
#include "app/launcher_bridge.h"
#include "app/startup.h"
#include "core/bios_backend.h"
#include "launcher/codegen_setup.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_players.h"
#include "launcher/tavrun_codegen_host.h"
#include "launcher/platform/launcher_boot.h"
#include "psx_core_seams.h"

namespace {

const AppCodegenHostOps kCodegenHost = {psx_game_codegen_forward_if_built, psx_game_codegen_relaunch_or_exit};
const AppLauncherOps kLauncher = {kelvane_launcher_run_window, kelvane_launcher_set_preserve_sdl,
                                  launcher_boot_timing_mark, psx_game_codegen_setup_apply};

}  // namespace

int main(int argc, char** argv) {
  app_codegen_host_install(&kCodegenHost);
  // The demo's game and our BIOS are translated by this tree's build, so a
  // fresh checkout has nothing to generate before its first play.
  tavrun_codegen_host_set_program_translated(psx_game_translation_linked() && psx_bios_bundled_translated());
  app_launcher_install(&kLauncher);
  // New memory cards from the launcher: the runtime's format, never over a file.
  launcher_model_set_card_formatter(ae_memcard_create);
  return tavrun_main(argc, argv);
}
