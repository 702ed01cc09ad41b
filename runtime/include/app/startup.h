// The program entry and its stretches: configuration, the two halves of
// the session bring-up, the boot, the run and the ordered shutdown.
#pragma once

#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "app/session_state.h"
#include "psx_cpu.h"
#include "netplay/netplay.h"


// Everything one run carries from stretch to stretch. One instance lives
// for the whole process (the bus keeps pointers into the CPU record).
struct Startup {
  int argc = 0;
  char** argv = nullptr;
  StartOptions options;
  SessionLocals s;
  PsxNetplayConfig net{};
  std::filesystem::path disc;  // the validated disc (empty: none)
  std::string session_disc;    // what the drive mounts
  std::filesystem::path bios;  // the validated BIOS
  bool pal = false;            // the disc's video standard
  CPUState cpu{};
  bool launcher_would_run = false;
  bool sdl_video = false;  // SDL's video was started (the window is app/host_window's)
  // A match handed over by the launcher ended and the session was torn
  // down for its lobby: the launcher runs again, opening on its netplay
  // pages, with the netplay configuration from before its first answer.
  bool back_to_lobby = false;
  bool open_lobby = false;
  PsxNetplayConfig net_before_launcher{};
};

// The whole program: the exit code.
int tavrun_main(int argc, char** argv);

// Part of the bring-up: the overlay worker, the disc, the mod plan and the
// session start, the last overrides, the BIOS, guest memory and the
// renderer. 0 to go on, else the exit code.
int startup_bringup_session(Startup& st);
// The overlay machinery's table as start-up hands it to the debug server.
const struct DebugOverlayHooks* startup_debug_overlay_hooks();
// The devices, the drive and its disc, the program-set lock, the memory
// cards, the exit registrations, audio and the window (none headless), and
// the host frame as the vblank callback. 0 to go on, else the exit code.
int startup_bringup_devices(Startup& st);
// The boot, the run and the ordered end; the exit code.
int startup_boot_and_run(Startup& st);

// Releases the session's services in a fixed order (netplay, memory cards,
// game options, audio, the debug server). Also run by the debug server's
// quit command.
extern "C" void shutdown_runtime(void);

// The run's end of execution: psx_cps_exit_trace.json in the working
// folder (nothing when it cannot be opened).
void write_exit_trace(const CPUState& cpu);
