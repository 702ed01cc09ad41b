// Writes the fuzz targets' seeds from what the build made, so that they
// follow the formats as this tree writes them:
//   fuzz_seeds --exe DEMO.EXE --cue DEMO.CUE --toml GAME.TOML --out DIR
// DIR/<target>/ then holds, for the target of that name:
//   psx_exe         the demo's executable
//   game_toml       the demo's game.toml
//   disc_cue_sheet  the demo's cue sheet, its FILE line naming the track file
//                   the target puts beside it (input.bin)
//   disc_iso9660    the demo disc's volume from sector 16 to the end of
//                   SYSTEM.CNF (the target puts an empty system area first)
//   disc_boot_exe   the same to the end of the boot executable
//   disc_chd        CHDs (zlib and zstd hunks) of the demo's first sectors
//   state_image     the save file of a powered-on machine, and an edit of
//                   every section's head and payload (state_image_edits.h)
//   debug_request   a request for each command the target runs
// and DIR/debug_request.dict the dictionary of the debug server's command
// names and the request keys.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/system.h"
#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug_request_commands.h"
#include "disc/iso_reader.h"
#include "../disc/disc_image_builder.h"
#include "psx_cpu.h"
#include "saves/boot_state.h"
#include "state_image_edits.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kEntry = 0x80010000u;  // as the state image target has it
constexpr uint32_t kRawSector = 2352, kSector = 2048;
constexpr uint32_t kChdSectors = 48;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  discfix::write_file(p, b);
}

void write(const fs::path& p, const std::string& s) { write(p, Bytes(s.begin(), s.end())); }

uint32_t le32(const uint8_t* p) { return fuzzstate::get32(p); }

// The volume's sectors from 16 up to (not including) end, cooked.
Bytes volume(PS1::ISOReader& disc, uint32_t end) {
  Bytes out;
  uint8_t sector[kSector];
  for (uint32_t lba = 16; lba < end; ++lba) {
    if (!disc.ReadSector(lba, sector)) throw std::runtime_error("cannot read sector " + std::to_string(lba));
    out.insert(out.end(), sector, sector + kSector);
  }
  return out;
}

uint32_t end_of(const PS1::ISOFileEntry& e) { return e.lba + (e.size + kSector - 1) / kSector; }

void disc_seeds(const fs::path& cue, const fs::path& out) {
  // The cue sheet, naming the target's track file.
  const Bytes cue_bytes = read_file(cue);
  std::string sheet(cue_bytes.begin(), cue_bytes.end());
  const size_t q = sheet.find("FILE \"");
  const size_t q2 = q == std::string::npos ? q : sheet.find('"', q + 6);
  if (q2 == std::string::npos) throw std::runtime_error(cue.string() + " names no track file");
  const fs::path bin = cue.parent_path() / sheet.substr(q + 6, q2 - q - 6);
  sheet.replace(q + 6, q2 - q - 6, "input.bin");
  write(out / "disc_cue_sheet" / "demo.cue", sheet);

  PS1::ISOReader disc;
  if (!disc.Open(cue.string())) throw std::runtime_error("cannot open " + cue.string());
  uint8_t pvd[kSector];
  if (!disc.ReadSector(16, pvd)) throw std::runtime_error("cannot read the volume descriptor");
  // The path table (L form) and the root directory lie in the volume seed.
  uint32_t meta_end = std::max(le32(pvd + 140) + (le32(pvd + 132) + kSector - 1) / kSector,
                               le32(pvd + 158) + (le32(pvd + 166) + kSector - 1) / kSector);
  PS1::ISOFileEntry cnf, exe;
  if (!disc.FindFile("SYSTEM.CNF", &cnf)) throw std::runtime_error("the demo disc has no SYSTEM.CNF");
  std::vector<uint8_t> text(cnf.size);
  disc.ReadFile("SYSTEM.CNF", text.data(), text.size());
  const std::string conf(text.begin(), text.end());
  // BOOT = cdrom:\NAME;1
  const size_t colon = conf.find("cdrom:");
  if (colon == std::string::npos) throw std::runtime_error("SYSTEM.CNF names no boot file");
  size_t from = colon + 6;
  while (from < conf.size() && conf[from] == '\\') ++from;
  const std::string boot = conf.substr(from, conf.find_first_of(";\r\n", from) - from);
  if (!disc.FindFile(boot, &exe)) throw std::runtime_error("the demo disc has no " + boot);
  write(out / "disc_iso9660" / "demo_volume", volume(disc, std::max(meta_end, end_of(cnf))));
  write(out / "disc_boot_exe" / "demo_boot", volume(disc, std::max({meta_end, end_of(cnf), end_of(exe)})));

  // The first sectors of the data track as CHDs with each hunk codec.
  Bytes raw = read_file(bin);
  raw.resize(std::min<size_t>(raw.size(), size_t(kChdSectors) * kRawSector));
  for (const char* codec : {"cdzl", "cdzs"}) {
    discfix::ChdOptions opt;
    opt.codec = codec;
    write(out / "disc_chd" / (std::string("demo_") + codec + ".chd"), discfix::make_chd(raw, opt));
  }
}

void put_edit(Bytes& b, size_t index, uint8_t x) {
  b.push_back(static_cast<uint8_t>(index));
  b.push_back(static_cast<uint8_t>(index >> 8));
  b.push_back(static_cast<uint8_t>(index >> 16));
  b.push_back(x);
}

void state_seeds(const fs::path& out) {
  static CPUState cpu;
  SystemPowerOn on{};
  on.cpu = &cpu;
  system_power_on(&on);
  void* p = nullptr;
  size_t n = 0;
  if (!boot_state_save_buffer(&cpu, memory_get_bios_checksum(), kEntry, &p, &n))
    throw std::runtime_error("no save file of the powered-on machine");
  write(out / "state_image" / "power_on_save", Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n));
  std::free(p);
  if (!boot_state_save_buffer_raw(&cpu, memory_get_bios_checksum(), kEntry, &p, &n))
    throw std::runtime_error("no raw image of the powered-on machine");
  const Bytes raw(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  fuzzstate::Editable edit;
  if (!edit.init(raw.data(), raw.size())) throw std::runtime_error("the raw image does not parse");
  // A changed length in each head; a changed first and middle byte in each
  // payload a device checks.
  for (const fuzzstate::SectionPlace& s : edit.sections()) {
    const std::string name = "section_" + std::to_string(s.id);
    Bytes head;
    put_edit(head, edit.index_of(s.head + 8), 0x04);
    write(out / "state_image" / (name + "_length"), head);
    if (s.id == BS_SEC_RAM || s.id == BS_SEC_VRAM || s.id == BS_SEC_SPU_RAM || s.length == 0) continue;
    Bytes body;
    put_edit(body, edit.index_of(s.payload), 0x80);
    put_edit(body, edit.index_of(s.payload + s.length / 2), 0x01);
    write(out / "state_image" / (name + "_payload"), body);
  }
}

void debug_seeds(const fs::path& out) {
  std::string dict =
      "# The debug server's command names and request keys (written by the build).\n"
      "\"{\\\"cmd\\\":\\\"\"\n\"\\\",\\\"id\\\":\"\n\"\\\"addr\\\":\"\n\"\\\"len\\\":\"\n\"\\\"hex\\\":\\\"\"\n"
      "\"\\\"count\\\":\"\n\"\\\"frames\\\":\"\n\"\\\"buttons\\\":\"\n\"\\\"token\\\":\\\"\"\n\"0x80010000\"\n";
  const int n = debug_command_count();
  for (int i = 0; i < n; ++i)
    if (const DebugCommand* c = debug_command_at(i); c && c->name) dict += std::string("\"") + c->name + "\"\n";
  write(out / "debug_request.dict", dict);
  int id = 0;
  for (const char* name : fuzzdebug::kRun) {
    if (!debug_command_find(name)) throw std::runtime_error(std::string("the debug server has no command ") + name);
    write(out / "debug_request" / name, std::string("{\"cmd\":\"") + name + "\",\"id\":" + std::to_string(++id) + "}");
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path exe, cue, toml, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--exe") exe = argv[i + 1];
    else if (a == "--cue") cue = argv[i + 1];
    else if (a == "--toml") toml = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
    else {
      std::fprintf(stderr, "fuzz_seeds: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (exe.empty() || cue.empty() || toml.empty() || out.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: fuzz_seeds --exe DEMO.EXE --cue DEMO.CUE --toml GAME.TOML --out DIR\n");
    return 2;
  }
  try {
    std::error_code ec;
    fs::remove_all(out, ec);  // no seed of an older build stays
    write(out / "psx_exe" / "demo.exe", read_file(exe));
    write(out / "game_toml" / "demo.toml", read_file(toml));
    disc_seeds(cue, out);
    state_seeds(out);
    debug_seeds(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
