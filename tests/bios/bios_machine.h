// A test machine that powers on with our BIOS: guest memory with the ROM,
// the clock, interrupts and devices, a disc in the drive and memory cards
// in a folder, then runs from reset (pending PC 0xBFC00000, SR 0x00400000)
// through the thread scheduler until a stop condition: the first dispatch
// of an EXE's entry, a TTY line containing a text, or a cycle budget.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "psx_cpu.h"

namespace biosrig {

struct Options {
  std::string rom;          // the BIOS image (default: this build's openbios.bin)
  const PsxBiosBackend* backend = nullptr;  // the backend to run it under (default: the built-in one)
  std::string disc;         // cue sheet in the drive; empty = no disc
  std::string card_dir;     // folder of card1.mcd/card2.mcd; empty = no cards
  std::string text_exe;     // EXE whose text is the reference of compiled game code (as start-up registers it)
  uint32_t entry_pc = 0;    // the game's entry: its first dispatch starts the game
  bool stop_at_entry = false;
  std::string stop_tty;     // stop at the first TTY line containing this (empty: never)
  uint32_t stop_phys = 0;   // stop at the first dispatch of this physical address (0: never)
  bool boot_skip = false;   // the BIOS high-level hook skips the shell
  bool double_speed = true;
  uint64_t max_cycles = 33868800ull * 60;  // one guest minute
  int pad_connected[2] = {1, 0};
  uint16_t pad_buttons = 0xFFFF;  // port 1's buttons as the wire carries them (active low)
  std::string swap_on_tty;  // at the first TTY line containing this, the lid opens and
  std::string swap_disc;    // this disc goes in
  // Called at every dispatch (a point where the test may look at or ask
  // for things as a host would) with the TTY lines so far; true stops the
  // run.
  std::function<bool(CPUState&, const std::vector<std::string>& tty_lines)> on_dispatch;
  // Called at every dispatch with the target's physical address, before
  // its code runs.
  std::function<void(CPUState&, uint32_t phys)> on_target;
  // Watch the dispatches through the function trace's record hook instead
  // of the function overrides' hook (which takes every call through the
  // dispatcher): quiet 1 says the trace needs no dispatch, so calls made
  // inside the translated code stay there; 0 says it wants every dispatch.
  bool watch_by_trace = false;
  int trace_quiet = 1;
};

struct Result {
  bool reached_entry = false;   // the entry was dispatched
  bool tty_hit = false;         // the TTY line was seen
  bool out_of_cycles = false;
  bool reached_stop_phys = false;
  uint64_t cycles = 0;          // guest cycles at the stop
  uint64_t entry_cycle = 0;     // guest cycles when the entry was dispatched
  uint64_t game_native = 0;     // compiled game functions run (the EXE's translation)
  uint64_t shell_dispatches = 0;  // targets in the shell's RAM copy before the game started
  uint64_t dispatches = 0;        // targets the dispatcher ran
  uint64_t rom_dispatches = 0;    // those in the BIOS ROM
  bool swapped = false;
  std::string tty;              // everything the guest printed
  std::vector<std::string> tty_lines;
};

// The BIOS image of this build.
std::string default_rom();

// Powers on and runs until a stop condition. The record must stay alive
// while the bus keeps pointers into it (until the next power-on).
Result run(CPUState& cpu, const Options& opt);

// The guest TTY text printed so far.
std::string tty_text();

// The ROM's function entries by name (openbios.syms), addresses as the
// image's symbols give them (KSEG1 for ROM code, physical for the kernel's
// RAM copy).
std::map<std::string, uint32_t> rom_symbols();

}  // namespace biosrig

#include "disc_image_builder.h"

namespace biosrig {

// A one-track Mode 2 disc of these files in dir; the cue sheet's path.
std::string write_disc(const discfix::TempDir& dir, const std::vector<discfix::IsoFile>& files,
                       const std::string& stem = "disc");

// The bytes of a file.
discfix::Bytes file_bytes(const std::string& path);

// Boots exe from a disc (SYSTEM.CNF naming it, plus extra files) and runs
// until the BIOS reports that the program has ended; the EXE is the
// reference text of its compiled code and its entry the game's start.
Result run_program(CPUState& cpu, const discfix::TempDir& dir, const std::string& exe,
                   const std::vector<discfix::IsoFile>& extra, Options opt);

// Whether the run matches the mode of this process: compiled game code ran
// in a translated run and none with PSX_FORCE_INTERP set. Empty when it
// does, else what is wrong.
std::string check_mode(const Result& r);

// Whether the guest printed this exact line; how many of its lines contain
// the text.
bool has_line(const Result& r, const std::string& line);
size_t count_lines(const Result& r, const std::string& text);

// n result words of a guest program (from 0x80180010).
std::vector<uint32_t> results(size_t n);

}  // namespace biosrig
