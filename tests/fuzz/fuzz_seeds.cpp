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
//   memcard_image   a formatted card, and one with a save in its first block
//   texture_image   one picture as PNG, JPEG and WebP
//   texture_name    the names the dump writer gives keys of each kind
//   texture_tracking the tracking blob of a pack that saw two uploads
//   mod_state       a state.toml with package, feature and shared choices
//   host_caps       this build's host capability profile
//   kb_profile      a keyboard profile as the launcher saves it
//   runtime_input_ini input.ini as the runtime makes it and as the
//                   launcher's store rewrites it
//   runtime_keybinds keybinds.ini with the defaults the runtime writes
//   config_ini      config.ini with the [KeyMap] the launcher writes
//   xa_stream       XA sectors of a tone, stereo and mono, after a volume
//   mdec_stream     the tables and one movie frame as the demo sends them
//   rom_patch       IPS and BPS patches of the target's source
//   pack_archive    a ZIP pack of two files and a folder
// and DIR/debug_request.dict the dictionary of the debug server's command
// names and the request keys.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include "adpcm.h"
#include "app/system.h"
#include "base/crc32.h"
#include "cd_image.h"
#include "devices/memcard.h"
#include "app/input_seat.h"
#include "app/psx_keybinds.h"
#include "launcher/kb_profiles.h"
#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_ini.h"
#include "mdec_encode.h"
#include "mods/mod_package_manager.h"
#include "netplay/netplay_host_profile.h"
#include "textures/duck_texture_key.h"
#include "textures/hd_texture_pack.h"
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

void memcard_seeds(const fs::path& out) {
  Bytes card(128 * 1024);
  memcard_format(card.data());
  write(out / "memcard_image" / "formatted.mcd", card);
  // Block 1 in use by a one-block save (directory frame 1, data at 0x2000).
  uint8_t* dir = card.data() + 128;
  dir[0] = 0x51;
  dir[4] = 0x00;
  dir[5] = 0x20;
  std::memcpy(dir + 10, "BASLUS-01234SAVE", 16);
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= dir[i];
  dir[127] = x;
  std::memcpy(card.data() + 0x2000, "SC\x11\x01", 4);
  write(out / "memcard_image" / "one_save.mcd", card);
}

void texture_image_seeds(const fs::path& out) {
  constexpr int w = 32, h = 16;
  Bytes rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 16), p[2] = uint8_t((x ^ y) * 8), p[3] = x < 4 ? 0 : 255;
    }
  Bytes png, jpg;
  const auto sink = [](void* ctx, void* data, int size) {
    auto* b = static_cast<Bytes*>(ctx);
    b->insert(b->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (!stbi_write_png_to_func(sink, &png, w, h, 4, rgba.data(), w * 4) ||
      !stbi_write_jpg_to_func(sink, &jpg, w, h, 4, rgba.data(), 80))
    throw std::runtime_error("cannot encode the texture image seeds");
  write(out / "texture_image" / "picture.png", png);
  write(out / "texture_image" / "picture.jpg", jpg);
  uint8_t* webp = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &webp);
  if (n == 0) throw std::runtime_error("cannot encode the WebP seed");
  write(out / "texture_image" / "picture.webp", Bytes(webp, webp + n));
  WebPFree(webp);
}

void texture_name_seeds(const fs::path& out) {
  DuckTextureKey keys[3] = {};
  keys[0] = {0x0123456789ABCDEFull, 0, 64, 32, 0, 0, 64, 32, 0, 2, 0, 0, 0};  // a 15-bit upload
  keys[1] = {0xFEDCBA9876543210ull, 0x1111222233334444ull, 32, 64, 4, 8, 16, 16, 1, 0, 1, 0, 15};
  keys[2] = {0x0F0F0F0F0F0F0F0Full, 0x2222333344445555ull, 64, 256, 0, 0, 128, 256, 1, 1, 0, 3, 200};
  int n = 0;
  for (const DuckTextureKey& k : keys) {
    char name[kDuckTextureNameMax + 1];
    if (!duck_texture_format_name(&k, name, sizeof name)) continue;
    write(out / "texture_name" / ("name" + std::to_string(n++)), std::string(name) + ".png");
  }
  if (n == 0) throw std::runtime_error("no texture key formats a name");
}

void texture_tracking_seeds(const fs::path& work, const fs::path& out) {
  const fs::path root = work / "tracking-texture-replacements";
  fs::create_directories(root);
  const uint8_t px[4] = {255, 0, 0, 255};
  if (!stbi_write_png((root / "0123abcd-00000000.png").c_str(), 1, 1, 4, px, 4))
    throw std::runtime_error("cannot write the pack's replacement");
  HdTexturePack* pack = nullptr;
  char error[256];
  if (!hd_texture_pack_create(root.c_str(), &pack, error, sizeof error))
    throw std::runtime_error(std::string("texture pack: ") + error);
  std::vector<uint16_t> words(64 * 8);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 977u);
  uint32_t hash = 0;
  hd_texture_pack_track_upload(pack, 320, 0, 64, 8, words.data(), words.size(), &hash);
  hd_texture_pack_track_upload(pack, 640, 256, 16, 16, words.data(), 256, &hash);
  void* blob = nullptr;
  size_t size = 0;
  const bool ok = hd_texture_pack_tracking_state_save(pack, &blob, &size);
  hd_texture_pack_destroy(pack);
  if (!ok) throw std::runtime_error("no tracking blob");
  write(out / "texture_tracking" / "two_uploads", Bytes(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size));
  std::free(blob);
}

void mod_state_seeds(const fs::path& work, const fs::path& out) {
  using namespace TavrunV4;
  const fs::path root = work / "mods";
  fs::create_directories(root);
  ModPackageManager m(root);
  ModSelection sel;
  sel.enabled = true;
  sel.version = "1.2.0";
  sel.values["speed"] = "2";
  ModFeatureSelection f;
  f.enabled = true;
  f.enabled_set = true;
  f.values["level"] = "high";
  f.resources["pack"] = "/home/player/pack.bin";
  sel.features["look"] = f;
  m.selections["psx.crt-look"] = sel;
  m.selections["game.cheat-one"] = ModSelection{};
  m.quick_flags["psx.crt-look/look"] = true;
  m.shared_sources["psx.crt-look"] = "/home/player/disc.cue";
  std::string error;
  if (!m.save_state(&error)) throw std::runtime_error("state.toml: " + error);
  write(out / "mod_state" / "state.toml", read_file(root / "state.toml"));
}

void host_caps_seeds(const fs::path& out) {
  PsxHostCpu cpu;
  psx_host_cpu_detect_sdl3(&cpu);
  PsxHostCaps caps;
  uint8_t identity[32];
  for (int i = 0; i < 32; ++i) identity[i] = uint8_t(i * 7 + 1);
  const uint32_t b = psx_host_compiled_backend();
  if (!psx_host_caps_init(&caps, &cpu, b, b, identity)) throw std::runtime_error("no host profile");
  uint8_t blob[4096];
  const size_t n = psx_host_caps_encode(&caps, blob, sizeof blob);
  if (n == 0) throw std::runtime_error("the host profile does not encode");
  write(out / "host_caps" / "this_host", Bytes(blob, blob + n));
}

// The keyboard profile seed's runner: six inputs, two keys each.
const char* const kKbIds[6] = {"up", "down", "left", "right", "cross", "start"};
int32_t kb_get(const KvuKbProfileAdapter*, const char*, int, int b, int s) { return s ? (b == 4 ? 44 : 0) : 82 - b; }
int32_t kb_def(const KvuKbProfileAdapter*, int, int b, int s) { return s ? 0 : 4 + b; }
void kb_apply(const KvuKbProfileAdapter*, const char*, int, const int32_t*) {}

void kb_profile_seeds(const fs::path& work, const fs::path& out) {
  const KvuKbProfileAdapter a = {"fuzz", nullptr, nullptr, nullptr, 1,       6,       2,       kKbIds,
                                 kb_get, kb_def,  kb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
  const fs::path folder = work / "kb";
  if (kvu_kbp_save_as(&a, folder.c_str(), "Arrows", "", 0, 1) != KVU_KBP_OK)
    throw std::runtime_error("no keyboard profile saved");
  write(out / "kb_profile" / "Arrows.ini", read_file(folder / "Arrows.ini"));
}

// The input files as the runtime and the launcher write them: input.ini as
// the runtime makes it and as the launcher's store rewrites it with two
// pads; keybinds.ini with the defaults; config.ini with the [KeyMap] the
// launcher's writer sets.
void input_file_seeds(const fs::path& work, const fs::path& out) {
  const fs::path folder = work / "input";
  fs::create_directories(folder);
  const std::string ini = input_ini_default_text();
  write(out / "runtime_input_ini" / "default.ini", Bytes(ini.begin(), ini.end()));
  const std::string store = (folder / "input.ini").string();
  write(store, Bytes(ini.begin(), ini.end()));
  kvu_pad_binds_init(&kPsxPadSpec, store.c_str());
  kvu_pad_binds_remember(&kPsxPadSpec, store.c_str(), "030000005e040000e002000000000000", "Pad One", 15);
  kvu_pad_binds_set(&kPsxPadSpec, store.c_str(), "030000005e040000e002000000000000", 6, KVU_PAD_KIND_BUTTON, 1, 0);
  kvu_pad_binds_rename(&kPsxPadSpec, store.c_str(), "0300000054050000cc09000011810000", "Pad Two");
  write(out / "runtime_input_ini" / "launcher.ini", read_file(store));
  psx_keybinds_init((folder / "tavrun").c_str());  // a missing file is written with the defaults
  write(out / "runtime_keybinds" / "defaults.ini", read_file(folder / "keybinds.ini"));
  const std::string config = (folder / "config.ini").string();
  const char* const keys[][2] = {{"Fullscreen", "Alt+Return"}, {"Rewind", "F8"}, {"SaveStateMenu", "F7"},
                                 {"QuickSave", "F5"}, {"QuickLoad", "Shift+F5"}, {"OpenLauncher", "Ctrl+L"},
                                 {"Turbo", "None"}};
  for (const auto& k : keys)
    if (!launcher_ini_kv_write(config.c_str(), "KeyMap", k[0], k[1])) throw std::runtime_error("config.ini not written");
  write(out / "config_ini" / "launcher.ini", read_file(config));
}

void xa_stream_seeds(const fs::path& out) {
  for (bool stereo : {true, false}) {
    tavmedia::XaFormat f;
    f.stereo = stereo;
    f.half_rate = !stereo;
    const size_t frames = stereo ? tavmedia::kXaStereoFramesPerSector * 2 : tavmedia::kXaMonoSamplesPerSector * 2;
    std::vector<int16_t> pcm(frames * (stereo ? 2 : 1));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(9000 * std::sin(double(i) * 0.031));
    const auto sectors = tavmedia::xa_adpcm_encode(pcm.data(), frames, f);
    Bytes stream = {0x80, 0x00, 0x00, 0x80};  // the unity volume matrix
    for (size_t k = 0; k < sectors.size(); ++k) {
      uint8_t raw[kRawSector];
      tavmedia::cd_encode_mode2(raw, uint32_t(k), sectors[k]);
      stream.insert(stream.end(), raw, raw + kRawSector);
    }
    write(out / "xa_stream" / (stereo ? "stereo_37800" : "mono_18900"), stream);
  }
}

void mdec_stream_seeds(const fs::path& out) {
  std::vector<uint32_t> w;
  w.push_back(0x40000001u);  // both quantisation tables
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 16; ++i)
      w.push_back(uint32_t(tavmedia::kMdecQuantTable[4 * i]) | uint32_t(tavmedia::kMdecQuantTable[4 * i + 1]) << 8 |
                  uint32_t(tavmedia::kMdecQuantTable[4 * i + 2]) << 16 |
                  uint32_t(tavmedia::kMdecQuantTable[4 * i + 3]) << 24);
  w.push_back(0x60000000u);  // the transform matrix
  for (int i = 0; i < 32; ++i)
    w.push_back(uint32_t(uint16_t(tavmedia::kMdecIdctMatrix[2 * i])) |
                uint32_t(uint16_t(tavmedia::kMdecIdctMatrix[2 * i + 1])) << 16);
  tavmedia::RgbImage img{32, 32, std::vector<uint8_t>(32 * 32 * 3)};
  for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = uint8_t(i * 13 + (i / 96) * 5);
  const std::vector<uint16_t> hw = tavmedia::mdec_encode_frame(img, 4);
  const uint32_t count = uint32_t((hw.size() + 1) / 2);
  w.push_back(0x30000000u | count);  // decode, 15-bit output
  for (size_t i = 0; i < hw.size(); i += 2)
    w.push_back(uint32_t(hw[i]) | (i + 1 < hw.size() ? uint32_t(hw[i + 1]) << 16 : 0u));
  Bytes b(w.size() * 4);
  std::memcpy(b.data(), w.data(), b.size());
  write(out / "mdec_stream" / "frame_15bit", b);
}

void put_var(Bytes& b, uint64_t v) {  // BPS number: 7 bits a byte, low first, +1 carried
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    --v;
  }
}

void put_crc(Bytes& b, const Bytes& data) {
  const uint32_t c = crc32_compute(data.data(), data.size());
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(c >> (8 * i)));
}

void rom_patch_seeds(const fs::path& out) {
  // The target's source: 4096 bytes of i * 37 + 11.
  Bytes source(4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37u + 11u);
  // IPS: three bytes at 0x10, a run of 0xAA at 0x200, then the end.
  Bytes ips = {'P', 'A', 'T', 'C', 'H', 0x00, 0x00, 0x10, 0x00, 0x03, 1, 2, 3,
               0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x20, 0xAA, 'E', 'O', 'F'};
  write(out / "rom_patch" / "two_records.ips", ips);
  // BPS: the target is the source with its first 8 bytes changed and 16
  // bytes appended (source read, target read actions).
  Bytes target = source;
  for (int i = 0; i < 8; ++i) target[size_t(i)] = uint8_t(0xF0 + i);
  for (int i = 0; i < 16; ++i) target.push_back(uint8_t(i));
  Bytes bps = {'B', 'P', 'S', '1'};
  put_var(bps, source.size());
  put_var(bps, target.size());
  put_var(bps, 0);                       // no metadata
  put_var(bps, (8 - 1) << 2 | 1);         // target read: 8 bytes
  for (int i = 0; i < 8; ++i) bps.push_back(target[size_t(i)]);
  put_var(bps, (4096 - 8 - 1) << 2 | 0);  // source read: the rest of the source
  put_var(bps, (16 - 1) << 2 | 1);        // target read: the appended bytes
  for (int i = 0; i < 16; ++i) bps.push_back(uint8_t(i));
  put_crc(bps, source);
  put_crc(bps, target);
  put_crc(bps, bps);
  write(out / "rom_patch" / "append.bps", bps);
}

// A stored (uncompressed) ZIP entry and its central record.
void zip_entry(Bytes& local, Bytes& central, const std::string& name, const std::string& body, uint32_t mode) {
  auto u16 = [](Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](Bytes& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
  const uint32_t offset = uint32_t(local.size());
  const uint32_t crc = crc32_compute(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  u32(local, 0x04034B50u), u16(local, 10), u16(local, 0), u16(local, 0), u16(local, 0), u16(local, 0);
  u32(local, crc), u32(local, uint32_t(body.size())), u32(local, uint32_t(body.size()));
  u16(local, uint32_t(name.size())), u16(local, 0);
  local.insert(local.end(), name.begin(), name.end());
  local.insert(local.end(), body.begin(), body.end());
  u32(central, 0x02014B50u), u16(central, 0x0314), u16(central, 10), u16(central, 0), u16(central, 0);
  u16(central, 0), u16(central, 0), u32(central, crc), u32(central, uint32_t(body.size()));
  u32(central, uint32_t(body.size())), u16(central, uint32_t(name.size())), u16(central, 0), u16(central, 0);
  u16(central, 0), u16(central, 0), u32(central, mode << 16), u32(central, offset);
  central.insert(central.end(), name.begin(), name.end());
}

void pack_archive_seeds(const fs::path& out) {
  Bytes local, central;
  zip_entry(local, central, "bin/", "", 040755);
  zip_entry(local, central, "bin/cmake", "#!/bin/sh\necho cmake\n", 0100755);
  zip_entry(local, central, "README", "portable tools\n", 0100644);
  Bytes zip = local;
  zip.insert(zip.end(), central.begin(), central.end());
  const uint32_t cd_size = uint32_t(central.size()), cd_at = uint32_t(local.size());
  const uint8_t end[22] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 3, 0, 3, 0,
                           uint8_t(cd_size), uint8_t(cd_size >> 8), uint8_t(cd_size >> 16), uint8_t(cd_size >> 24),
                           uint8_t(cd_at), uint8_t(cd_at >> 8), uint8_t(cd_at >> 16), uint8_t(cd_at >> 24), 0, 0};
  zip.insert(zip.end(), end, end + 22);
  write(out / "pack_archive" / "tools.zip", zip);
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
    const fs::path work = out / ".work";
    memcard_seeds(out);
    texture_image_seeds(out);
    texture_name_seeds(out);
    texture_tracking_seeds(work, out);
    mod_state_seeds(work, out);
    host_caps_seeds(out);
    kb_profile_seeds(work, out);
    input_file_seeds(work, out);
    xa_stream_seeds(out);
    mdec_stream_seeds(out);
    rom_patch_seeds(out);
    pack_archive_seeds(out);
    fs::remove_all(work, ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
