// Program entry of tavrun: the project tools' host is installed for
// start-up, which then runs.
#include "app/codegen_host_seam.h"
#include "app/startup.h"
#include "launcher/codegen_setup.h"

namespace {

const AppCodegenHostOps kCodegenHost = {psx_game_codegen_forward_if_built, psx_game_codegen_relaunch_or_exit};

}  // namespace

int main(int argc, char** argv) {
  app_codegen_host_install(&kCodegenHost);
  return tavrun_main(argc, argv);
}
