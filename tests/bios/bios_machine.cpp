/*
 * Boots the emulated machine from reset and watches it from inside the dispatcher until a stop
 * condition is met. run() powers on, sets up cards, pads and backend, installs one of two hooks
 * and enters the scheduler; both hooks lead to watch_dispatch, which fills the Result and asks the
 * scheduler to leave. The hooks reach the current run through the file-wide s_watch, so only one
 * run can be active at a time. run_program() builds a disc around an EXE and hands it to run(),
 * and the remaining helpers read the Result or guest memory afterwards.
 */
#include "bios_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/disc_validation.h"
#include "app/system.h"
#include "config/env_switches.h"
#include "config/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/guest_tty.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "overlay/bios_hle.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"

namespace biosrig {
namespace {

// The state of one run. opt and result point at run()'s argument and local, so they are valid only
// while the hooks are installed.
struct Watch {
  const Options* opt = nullptr;
  Result* result = nullptr;
  // Guest TTY bytes already taken, compared with the running total to find new output.
  uint64_t tty_seen = 0;
  std::string line;
  Tavrun::PS1Executable exe;
  bool have_exe = false;
  CPUState* cpu = nullptr;
};
Watch s_watch;

// At every dispatch: the game's start, the TTY, the cycle budget. A stop
// leaves the scheduler's loop the way a return to the lobby does.
int watch_dispatch(CPUState* cpu, uint32_t phys) {
  Watch& w = s_watch;
  // A hook call may come without a CPU, so the last one seen is kept for the callbacks.
  if (cpu) w.cpu = cpu;
  w.result->dispatches++;
  // The unsigned subtraction tests both ends at once: an address below 0x1FC00000 wraps to a huge
  // value and fails.
  if (phys - 0x1FC00000u < 0x80000u) w.result->rom_dispatches++;
  if (w.opt->on_target && w.cpu) w.opt->on_target(*w.cpu, phys);
  bool stop = false;
  // Targets arrive as physical addresses, so the entry is masked too: 0x80010000 is matched as
  // 0x00010000. Only the first match counts.
  if (w.opt->entry_pc && phys == (w.opt->entry_pc & 0x1FFFFFFFu) && !w.result->reached_entry) {
    w.result->reached_entry = true;
    w.result->entry_cycle = psx_get_cycle_count();
    // What the game's start does when start-up marks it (the function
    // trace may already have done so).
    if (!fntrace_is_game_started()) {
      fntrace_set_game_started(1);
      dirty_ram_clear_image_baseline();
      memory_clear_low_boot_scratch();
    }
    if (w.opt->stop_at_entry) stop = true;
  }
  // Placed after the entry check, so the dispatch that starts the game is no longer counted as the
  // shell's. The range is 0x30000 to 0x43D43.
  if (phys - 0x30000u < 0x13D44u && !fntrace_is_game_started()) w.result->shell_dispatches++;
  if (w.opt->stop_phys && phys == w.opt->stop_phys) {
    w.result->reached_stop_phys = true;
    stop = true;
  }
  uint64_t total = 0;
  // Without a buffer the call only asks for the total, which keeps dispatches without new output
  // cheap.
  psx_guest_tty_snapshot(nullptr, 0, &total);
  if (total != w.tty_seen) {
    // Sized to the new output, at most 65536 bytes: with 100 seen and 130 in total, 30 are
    // fetched.
    std::vector<uint8_t> bytes(total - w.tty_seen > 65536 ? 65536 : total - w.tty_seen);
    const uint32_t n = psx_guest_tty_snapshot(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    w.tty_seen = total;
    for (uint32_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(bytes[i]);
      w.result->tty += c;
      if (c == '\n') {
        // A line is recorded and matched only once its newline arrives. Unfinished text waits in
        // w.line for a later dispatch, though it is already in result->tty.
        w.result->tty_lines.push_back(w.line);
        if (!w.opt->stop_tty.empty() && w.line.find(w.opt->stop_tty) != std::string::npos) {
          w.result->tty_hit = true;
          stop = true;
        }
        if (!w.opt->swap_on_tty.empty() && !w.result->swapped && w.line.find(w.opt->swap_on_tty) != std::string::npos) {
          const char* paths[1] = {w.opt->swap_disc.c_str()};
          cdrom_disc_roster_set(paths, 1, 0);
          cdrom_disc_select(1);
          w.result->swapped = true;
        }
        w.line.clear();
      } else if (c != '\r') {
        w.line += c;
      }
    }
  }
  // Runs after the TTY has been read, so the callback sees the lines completed by now.
  if (w.opt->on_dispatch && w.cpu && w.opt->on_dispatch(*w.cpu, w.result->tty_lines)) stop = true;
  // The budget is tested only at a dispatch, so a run can end somewhat past max_cycles.
  if (psx_get_cycle_count() >= w.opt->max_cycles) {
    w.result->out_of_cycles = true;
    stop = true;
  }
  if (stop) psx_request_return_to_lobby();
  // Zero leaves the target to run as usual; the watcher never takes a call over.
  return 0;
}

void trace_record(CPUState* cpu, uint32_t target) { watch_dispatch(cpu, target & 0x1FFFFFFFu); }
int trace_quiet() { return s_watch.opt->trace_quiet; }
// The hooks in place with the trace's two taken over.
PsxDebugHooks s_trace_watch;

}  // namespace

std::string default_rom() { return TAVRUN_BIOS_IMAGE_PATH; }

// Each entry is a hex address, a size that is dropped, and a name. A repeated name keeps its last
// address, and an unreadable file gives an empty map.
std::map<std::string, uint32_t> rom_symbols() {
  std::map<std::string, uint32_t> m;
  std::ifstream in(TAVRUN_BIOS_SYMBOLS_PATH);
  std::string a, size, name;
  while (in >> a >> size >> name) m[name] = uint32_t(std::stoul(a, nullptr, 16));
  return m;
}

std::string tty_text() {
  std::vector<uint8_t> b(65536);
  const uint32_t n = psx_guest_tty_snapshot(b.data(), 65536, nullptr);
  return std::string(b.begin(), b.begin() + n);
}

Result run(CPUState& cpu, const Options& opt) {
  Result r;
  const std::string rom = opt.rom.empty() ? default_rom() : opt.rom;
  SystemPowerOn on{};
  on.bios_path = rom.c_str();
  on.cpu = &cpu;
  on.disc_path = opt.disc.empty() ? nullptr : opt.disc.c_str();
  // A failed power-on returns before any hook is installed, with the reason in tty and no stop
  // flag set.
  if (!system_power_on(&on)) {
    r.tty = std::string("memory_init: ") + memory_init_error();
    return r;
  }
  // The guest's total restarts here to match tty_seen, which starts at 0 in the new Watch.
  psx_guest_tty_reset();
  memcard_init_slots(opt.card_dir.empty() ? nullptr : opt.card_dir.c_str(), nullptr);
  sio_set_port_device(0, 0);
  sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
  for (int p = 0; p < 2; ++p) sio_set_pad_connected(p, opt.pad_connected[p]);
  sio_set_pad_state(opt.pad_buttons);
  psx_bios_activate(opt.backend ? opt.backend : &OpenBIOS_psx_bios_backend);
  // Comes after the activation, which would switch the boot skip off again.
  psx_bios_hle_configure(0, opt.boot_skip ? 1 : 0);

  s_watch = Watch{};
  s_watch.opt = &opt;
  s_watch.result = &r;
  if (!opt.text_exe.empty()) {
    std::string err;
    auto exe = Tavrun::PS1ExeParser::parse_file(opt.text_exe, err);
    if (exe) {
      s_watch.exe = std::move(*exe);
      s_watch.have_exe = true;
      // Start-up's own guard: the local executable is the reference, the
      // disc's boot executable is compared with the compiled text.
      const uint32_t t_addr = s_watch.exe.header.t_addr() & 0x1FFFFFFFu;
      arm_text_image_guard(opt.text_exe, s_watch.exe.header.t_addr(), opt.disc);
      uint32_t text_base = 0, text_size = 0;
      psx_game_source_page_crc32(nullptr, &text_base, &text_size);
      g_text_image_lo = t_addr;
      // The end of the compiled text is rounded up to a whole word: 0x11001 becomes 0x11004.
      g_overlay_region_floor = (text_base + text_size + 3u) & ~3u;
    }
  }
  const PsxDebugHooks* const hooks0 = psx_debug_hooks();
  if (opt.watch_by_trace) {
    // Copying the present hooks keeps the others working while the two trace hooks are replaced.
    s_trace_watch = hooks0 ? *hooks0 : PsxDebugHooks{};
    s_trace_watch.fntrace_record = trace_record;
    s_trace_watch.fntrace_quiet = trace_quiet;
    psx_set_debug_hooks(&s_trace_watch);
  } else {
    g_psx_func_override_hook = watch_dispatch;
  }
  psx_native_epoch_bump();
  cpu.pc = 0xBFC00000u;
  // Bit 22 of SR (BEV) sends exceptions to the ROM's vectors, as after a reset.
  cpu.cop0[PSX_COP0_SR] = 0x00400000u;
  // A stop request left over from earlier could end this run at once.
  psx_clear_return_to_lobby();
  // The counter runs on across runs, so only the difference belongs to this one.
  const uint64_t native0 = g_game_compiled_dispatches;
  psx_scheduler_run(&cpu);
  r.game_native = g_game_compiled_dispatches - native0;
  psx_clear_return_to_lobby();
  // The hook must go before r and opt go out of reach, since s_watch still points at them.
  g_psx_func_override_hook = nullptr;
  if (opt.watch_by_trace) psx_set_debug_hooks(hooks0);
  psx_native_epoch_bump();
  r.cycles = psx_get_cycle_count();
  return r;
}

}  // namespace biosrig

namespace biosrig {

std::string write_disc(const discfix::TempDir& dir, const std::vector<discfix::IsoFile>& files, const std::string& stem) {
  const discfix::Bytes cooked = discfix::build_iso9660(files, 64);
  discfix::write_file(dir / (stem + ".bin"), discfix::raw_mode2_track(cooked, 0));
  discfix::write_text(dir / (stem + ".cue"),
                      "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  return (dir / (stem + ".cue")).string();
}

// An unreadable file and an empty one both give no bytes.
discfix::Bytes file_bytes(const std::string& path) {
  std::string err;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  discfix::Bytes b;
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

}  // namespace biosrig

namespace biosrig {

// opt is taken by value, so the disc, EXE, entry and stop text filled in here do not reach the
// caller's copy.
Result run_program(CPUState& cpu, const discfix::TempDir& dir, const std::string& exe,
                   const std::vector<discfix::IsoFile>& extra, Options opt) {
  std::vector<discfix::IsoFile> files = extra;
  files.push_back({"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")});
  const discfix::Bytes image = file_bytes(exe);
  files.push_back({"", "PROG.EXE", image});
  opt.disc = write_disc(dir, files);
  opt.text_exe = exe;
  // The entry is the little-endian word at 0x10 of the EXE header: bytes 00 00 01 80 give
  // 0x80010000. A shorter file leaves entry_pc as passed in.
  if (image.size() >= 0x14)
    opt.entry_pc = uint32_t(image[0x10]) | uint32_t(image[0x11]) << 8 | uint32_t(image[0x12]) << 16 |
                   uint32_t(image[0x13]) << 24;
  if (opt.stop_tty.empty()) opt.stop_tty = "the program has ended";
  return run(cpu, opt);
}

bool has_line(const Result& r, const std::string& line) {
  for (const auto& l : r.tty_lines)
    if (l == line) return true;
  return false;
}

size_t count_lines(const Result& r, const std::string& text) {
  size_t n = 0;
  // Counts lines and not occurrences: a line holding the text twice adds one.
  for (const auto& l : r.tty_lines) n += l.find(text) != std::string::npos;
  return n;
}

std::string check_mode(const Result& r) {
  const bool interp = psx_env_flag(PSX_ENV_FORCE_INTERP, 0) != 0;
  if (interp && r.game_native != 0) return "compiled game code ran with PSX_FORCE_INTERP set";
  if (!interp && r.game_native == 0) return "no compiled game code ran";
  return "";
}

// Reads live guest memory, so call it before the next power-on. Word 2 is at 0x80180018.
std::vector<uint32_t> results(size_t n) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(psx_read_word(0x80180010u + 4u * static_cast<uint32_t>(i)));
  return v;
}

}  // namespace biosrig
