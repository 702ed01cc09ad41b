// The binding records of the games this tree builds, and the start-up calls.
#include "launcher/codegen_setup.h"

namespace {

// The demo disc of this tree: the project is the source tree itself, its
// game configuration the demo's project file, and the program the one
// run.sh builds.
constexpr TavrunCodegenConfig kDemoConfig = {
    "Tavrun Demo",
    "TAVRUN_PROJECT_ROOT",
    "TAVRUN_BUILD_DIR",
    "TAVRUN_FORCE_SETUP",
    "tools/tavrun_cli.py",
    "tools/demo_project/game.toml",
    "tools/demo_project/game.toml",
    "generated/TAVR_000.01_dispatch.cpp",
    "build",
    "tavrun",
    "tavrun",
    "Uses your disc with the local tavrun SDK to generate BIOS + game sources, then cmake --build.",
    "Uses your disc with the local tavrun SDK to generate BIOS + game sources, then quits and rebuilds via a "
    "helper and starts the rebuilt program.",
    "Uses your disc with the local tavrun SDK to generate BIOS + game sources. Rebuild, then start the program "
    "again.",
    {nullptr, nullptr},
};

// Values are matched to fields by position, so a new or moved field in the record must be added at
// the same place in both games' lists. The folder "build-release" is also spelled out in the three
// texts below, so changing it here means changing them too.
constexpr TavrunCodegenConfig kVellumTideConfig = {
    "Vellum Tide",
    "VELLUM_TIDE_PROJECT_ROOT",
    "VELLUM_TIDE_BUILD_DIR",
    "VELLUM_TIDE_FORCE_SETUP",
    "tavrun/tavrun_cli.py",
    "game.toml",
    "game.toml",
    "generated/VLTD_103.57_dispatch.cpp",
    "build-release",
    "psx-runtime",
    "Vellum_Tide",
    "Uses your legal disc with the local tavrun SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local tavrun SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local tavrun SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
    {nullptr, nullptr},
};

}  // namespace

#if defined(TAVRUN_CODEGEN_GAME_VELLUM_TIDE)
// The extern declaration in the header gives this constant external linkage. A namespace-scope
// const is otherwise private to its source file, and users of the header would fail to link.
const TavrunCodegenConfig kCodegenConfig = kVellumTideConfig;
#else
const TavrunCodegenConfig kCodegenConfig = kDemoConfig;
#endif

// The host is handed the address of a static record, which stays valid for the whole run.
void psx_game_codegen_setup_apply(KelvaneLauncherCGameInfo* game) { tavrun_codegen_host_apply(game, &kCodegenConfig); }

void psx_game_codegen_forward_if_built(int argc, char** argv) {
  tavrun_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

// The header declares this [[noreturn]], so the host call must end or replace the process. Coming
// back from it would be undefined behaviour.
void psx_game_codegen_relaunch_or_exit(const char* disc_path) { tavrun_codegen_host_relaunch_or_exit(disc_path); }
