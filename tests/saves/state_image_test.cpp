// The state image on a real machine: our BIOS boots the demo disc until its
// movie plays (CD streaming, MDEC, SPU, GPU and the pads all busy), then the
// image is written, checked and loaded. A loaded image must give back the
// same bytes, every writer must agree, and every damaged or foreign image
// must be refused with its reason while the machine stays exactly as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "demo_machine.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "saves/boot_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using savesfix::kEntry;

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One section of an image as the format lays it out.
struct Sec {
  uint32_t id, encoding;
  size_t head;  // offset of the 16-byte head
  Bytes payload;
};

std::vector<Sec> sections(const Bytes& img) {
  std::vector<Sec> out;
  size_t pos = 36;
  const uint32_t n = get32(&img[28]);
  for (uint32_t i = 0; i < n && pos + 16 <= img.size(); ++i) {
    Sec s{get32(&img[pos]), get32(&img[pos + 4]), pos, {}};
    const uint64_t len = get32(&img[pos + 8]) | uint64_t(get32(&img[pos + 12])) << 32;
    s.payload.assign(img.begin() + long(pos + 16), img.begin() + long(pos + 16 + len));
    pos += 16 + len;
    out.push_back(std::move(s));
  }
  return out;
}

Bytes build(const Bytes& header, const std::vector<Sec>& secs) {
  Bytes img(header.begin(), header.begin() + 36);
  put32(&img[28], static_cast<uint32_t>(secs.size()));
  for (const Sec& s : secs) {
    uint8_t h[16] = {};
    put32(h, s.id);
    put32(h + 4, s.encoding);
    put32(h + 8, static_cast<uint32_t>(s.payload.size()));
    img.insert(img.end(), h, h + 16);
    img.insert(img.end(), s.payload.begin(), s.payload.end());
  }
  return img;
}

// A zlib payload inflated the way the format defines it.
Bytes inflate(const Sec& s) {
  if (s.encoding == 0) return s.payload;
  Bytes out(get32(s.payload.data()));
  uLongf got = out.size();
  EXPECT_EQ(uncompress(out.data(), &got, s.payload.data() + 4, static_cast<uLong>(s.payload.size() - 4)), Z_OK);
  out.resize(got);
  return out;
}

CPUState* s_cpu = nullptr;
discfix::TempDir* s_cards = nullptr;
bool s_booted = false;

uint32_t bios() { return memory_get_bios_checksum(); }

Bytes raw_image() {
  void* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(boot_state_save_buffer_raw(s_cpu, bios(), kEntry, &p, &n), 1);
  Bytes b(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  return b;
}

Bytes packed_image() {
  void* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(boot_state_save_buffer(s_cpu, bios(), kEntry, &p, &n), 1);
  Bytes b(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  return b;
}

// The machine seen without the writer: guest memories and the CPU record.
struct Fingerprint {
  uint32_t ram, vram, spu_ram, spad, cpu;
  bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint() {
  Fingerprint f;
  f.ram = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
  f.vram = crc32_compute(gpu_get_vram(), 1024 * 512 * 2);
  f.spu_ram = crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes());
  f.spad = crc32_compute(memory_get_scratchpad_ptr(), 1024);
  uint32_t c = crc32_update(0xFFFFFFFFu, s_cpu->gpr, sizeof s_cpu->gpr);
  c = crc32_update(c, s_cpu->cop0, sizeof s_cpu->cop0);
  c = crc32_update(c, &s_cpu->pc, sizeof s_cpu->pc);
  f.cpu = ~c;
  return f;
}

class StateImage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_cpu = new CPUState{};
    s_cards = new discfix::TempDir;
    s_booted = savesfix::boot_demo(*s_cpu, s_cards->path().string());
  }
  static void TearDownTestSuite() {
    delete s_cards;  // the folder and every file the tests wrote
    s_cards = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_booted);
    // The first write settles guest time (batched cycles, devices brought
    // to the cycle); from then on writing changes nothing.
    raw_image();
  }
};

TEST_F(StateImage, WritingTwiceGivesTheSameBytesAndChangesNothing) {
  const Fingerprint before = fingerprint();
  const Bytes a = raw_image();
  const Bytes b = raw_image();
  EXPECT_EQ(a, b);
  EXPECT_EQ(fingerprint(), before);
  BootStateHeader h;
  ASSERT_EQ(boot_state_parse_header(a.data(), &h), 1);
  EXPECT_EQ(h.magic, 0x50535842u);
  EXPECT_EQ(h.version, 11u);
  EXPECT_EQ(h.bios_checksum, bios());
  EXPECT_EQ(h.entry_pc, kEntry);
  EXPECT_EQ(h.abi_tag, 39u);
  EXPECT_EQ(h.codegen_version, 18u);
  // The sections of a plain machine, in write order.
  std::vector<uint32_t> ids;
  for (const Sec& s : sections(a)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
  EXPECT_EQ(h.section_count, ids.size());
}

TEST_F(StateImage, ALoadedImageWritesTheSameBytesAgain) {
  const Bytes a = raw_image();
  ASSERT_EQ(boot_state_load_buffer(a.data(), a.size(), bios(), kEntry, s_cpu), 1);
  EXPECT_EQ(raw_image(), a);
  // The same through the compressed form of a slot file.
  const Bytes z = packed_image();
  ASSERT_EQ(boot_state_load_buffer(z.data(), z.size(), bios(), kEntry, s_cpu), 1);
  EXPECT_EQ(raw_image(), a);
  EXPECT_EQ(packed_image(), z);
}

TEST_F(StateImage, TheFileTheBufferAndTheRawWritersAgree) {
  const Bytes raw = raw_image();
  const Bytes z = packed_image();
  // Section by section the compressed image inflates to the raw one; it
  // adds only the closing checksum section over every byte before it.
  const std::vector<Sec> rs = sections(raw), zs = sections(z);
  ASSERT_EQ(zs.size(), rs.size() + 1);
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(zs[i].id, rs[i].id);
    EXPECT_EQ(inflate(zs[i]), rs[i].payload) << "section " << rs[i].id;
    // Small sections stay raw, the large ones are compressed.
    EXPECT_EQ(zs[i].encoding, rs[i].payload.size() >= 256 ? 1u : 0u) << "section " << rs[i].id;
  }
  EXPECT_EQ(zs.back().id, 27u);
  EXPECT_EQ(get32(zs.back().payload.data()), crc32_compute(z.data(), static_cast<uint32_t>(zs.back().head)));
  EXPECT_EQ(Bytes(z.begin(), z.begin() + 28), Bytes(raw.begin(), raw.begin() + 28));
  // The file is the compressed buffer, written in one step.
  const std::string path = (*s_cards / "state.pst").string();
  ASSERT_EQ(boot_state_save(s_cpu, bios(), kEntry, path.c_str()), 1);
  EXPECT_EQ(biosrig::file_bytes(path), z);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A reused ring buffer takes the raw image without growing again.
  void* buf = nullptr;
  uint64_t cap = 0, len = 0;
  ASSERT_EQ(boot_state_capture_raw(s_cpu, bios(), kEntry, &buf, &cap, &len), 1);
  EXPECT_EQ(cap % 65536, 0u);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len), raw);
  void* const first = buf;
  ASSERT_EQ(boot_state_capture_raw(s_cpu, bios(), kEntry, &buf, &cap, &len), 1);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len), raw);
  std::free(buf);
  // The loader reads the file back.
  EXPECT_EQ(boot_state_load_checked(path.c_str(), bios(), kEntry, s_cpu, nullptr), 1);
  EXPECT_EQ(raw_image(), raw);
}

// Every device's own blob: write, read, write gives the same bytes, and
// the validator accepts what the device wrote.
TEST_F(StateImage, EveryDeviceBlobRoundTrips) {
  struct Device {
    const char* name;
    std::function<Bytes()> write;
    std::function<int(const Bytes&)> validate, read;
  };
  const Device devices[] = {
      {"gpu",
       [] {
         Bytes b(gpu_snapshot_bytes());
         gpu_snapshot_write(b.data(), b.size());
         return b;
       },
       [](const Bytes& b) { return gpu_snapshot_validate(b.data(), b.size()); },
       [](const Bytes& b) { return gpu_snapshot_read(b.data(), b.size()); }},
      {"spu",
       [] {
         Bytes b(static_cast<size_t>(spu_snapshot_bytes()));
         spu_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return spu_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return spu_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"spu cd audio",
       [] {
         Bytes b(static_cast<size_t>(spu_cd_snapshot_bytes()));
         spu_cd_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return spu_cd_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return spu_cd_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"cdrom",
       [] {
         Bytes b(static_cast<size_t>(cdrom_snapshot_bytes()));
         cdrom_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return cdrom_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return cdrom_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"dma",
       [] {
         Bytes b(dma_snapshot_bytes());
         dma_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return dma_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return dma_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"sio",
       [] {
         Bytes b(sio_snapshot_bytes());
         sio_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return sio_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return sio_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"mdec",
       [] {
         Bytes b(mdec_snapshot_bytes());
         mdec_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return mdec_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); },
       [](const Bytes& b) { return mdec_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
  };
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    const Bytes a = d.write();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(d.validate(a), 1);
    ASSERT_EQ(d.read(a), 1);
    EXPECT_EQ(d.write(), a);
    // Cut short by one byte: refused, and the device keeps its state.
    const Bytes cut(a.begin(), a.end() - 1);
    EXPECT_EQ(d.validate(cut), 0);
    EXPECT_EQ(d.read(cut), 0);
    EXPECT_EQ(d.write(), a);
  }
}

// The shorter layouts that older states carry are prefixes of the current
// blob; each still loads, and the device then writes its current layout.
TEST_F(StateImage, OlderDeviceLayoutsStillLoad) {
  struct Older {
    const char* name;
    size_t current;
    std::vector<size_t> lengths;
    std::function<Bytes()> write;
    std::function<int(const Bytes&)> read;
  };
  const Older devices[] = {
      {"sio", 593, {555, 553, 551, 543},
       [] {
         Bytes b(sio_snapshot_bytes());
         sio_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return sio_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())) &&
                                   sio_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
      {"cdrom", 23757, {23745, 23739, 4935},
       [] {
         Bytes b(static_cast<size_t>(cdrom_snapshot_bytes()));
         cdrom_snapshot_write(b.data());
         return b;
       },
       [](const Bytes& b) { return cdrom_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())) &&
                                   cdrom_snapshot_read(b.data(), static_cast<uint32_t>(b.size())); }},
  };
  for (const Older& d : devices) {
    SCOPED_TRACE(d.name);
    const Bytes now = d.write();
    ASSERT_EQ(now.size(), d.current);
    for (size_t n : d.lengths) {
      SCOPED_TRACE(n);
      EXPECT_EQ(d.read(Bytes(now.begin(), now.begin() + long(n))), 1);
      const Bytes again = d.write();
      EXPECT_EQ(again.size(), d.current);
      EXPECT_EQ(Bytes(again.begin(), again.begin() + 16), Bytes(now.begin(), now.begin() + 16));
      EXPECT_EQ(d.read(Bytes(now.begin(), now.begin() + long(n) + 1)), 0);  // no layout of that length
    }
    ASSERT_EQ(d.read(now), 1);
  }
  // The SPU: without private voices the short layout, with them the long;
  // the lengths of both generations are accepted.
  for (int n : {3312, 3316, 6648, 6652}) EXPECT_EQ(spu_snapshot_len_ok(n), 1) << n;
  for (int n : {0, 3313, 6650}) EXPECT_EQ(spu_snapshot_len_ok(n), 0) << n;
}

// Damaged and foreign images: refused with the reason, nothing applied.
TEST_F(StateImage, DamagedOrForeignImagesAreRefusedAndTheMachineStaysAsItWas) {
  const Bytes z = packed_image();
  const Bytes raw = raw_image();
  const Fingerprint before = fingerprint();
  struct Case {
    std::string name;
    Bytes image;
    std::string reason;  // the header check's reasons; empty: the header passes
  };
  std::vector<Case> cases;
  auto with = [](Bytes b, size_t at, uint32_t v) {
    put32(&b[at], v);
    return b;
  };
  cases.push_back({"35 bytes", Bytes(z.begin(), z.begin() + 35), "missing_or_truncated"});
  cases.push_back({"cut by one byte", Bytes(z.begin(), z.end() - 1), ""});
  cases.push_back({"cut in half", Bytes(z.begin(), z.begin() + long(z.size() / 2)), ""});
  Bytes huge(64u * 1024 * 1024 + 1, 0);
  std::copy(z.begin(), z.begin() + 36, huge.begin());
  cases.push_back({"64 MiB and one byte", huge, "too_large"});
  cases.push_back({"wrong magic and version", with(with(z, 0, 0x12345678u), 4, 13),
                   "magic=12345678(want 50535842),version=13(want 11..12)"});
  cases.push_back({"wrong ABI tag", with(z, 20, 40), "abi_tag=40(want 39)"});
  cases.push_back({"other generator version", with(z, 24, 17), "codegen_ver=17(want 18)"});
  char want[96];
  std::snprintf(want, sizeof want, "codegen_hash=%08X(want %08X)", boot_state_codegen_hash() ^ 1u,
                boot_state_codegen_hash());
  cases.push_back({"other translated code", with(z, 16, boot_state_codegen_hash() ^ 1u), want});
  std::snprintf(want, sizeof want, "bios=%08X(want %08X)", bios() ^ 0x100u, bios());
  cases.push_back({"another BIOS", with(z, 8, bios() ^ 0x100u), want});
  cases.push_back({"another disc's game", with(z, 12, 0x80020000u), "entry=80020000(want 80010000)"});
  cases.push_back({"8 MiB main RAM", with(z, 32, get32(&z[32]) ^ 0x38D6B0A1u), "main_ram=8MiB(want 2MiB)"});
  // Section table damage on the raw image (no checksum there): each is
  // caught by the section checks.
  const std::vector<Sec> rs = sections(raw);
  auto rebuilt = [&](const std::function<void(std::vector<Sec>&)>& edit) {
    std::vector<Sec> s = rs;
    edit(s);
    return build(raw, s);
  };
  cases.push_back({"CPU section 4 bytes short", rebuilt([](std::vector<Sec>& s) { s[0].payload.resize(520); }), ""});
  cases.push_back({"VRAM section one row short", rebuilt([](std::vector<Sec>& s) { s[7].payload.resize(1048576 - 2048); }), ""});
  cases.push_back({"GPU section one byte long", rebuilt([](std::vector<Sec>& s) { s[6].payload.push_back(0); }), ""});
  cases.push_back({"no SPU section", rebuilt([](std::vector<Sec>& s) { s.erase(s.begin() + 8); }), ""});
  cases.push_back({"two started flags", rebuilt([](std::vector<Sec>& s) { s.push_back(s[16]); }), ""});
  cases.push_back({"a started flag of 2", rebuilt([](std::vector<Sec>& s) { s[16].payload[0] = 2; }), ""});
  cases.push_back({"an unknown encoding", rebuilt([](std::vector<Sec>& s) { s[3].encoding = 2; }), ""});
  cases.push_back({"a RAM section that claims to inflate to 64 MiB", rebuilt([](std::vector<Sec>& s) {
                     s[1].encoding = 1;
                     s[1].payload.assign({0x00, 0x00, 0x00, 0x04, 0x78, 0x01});
                   }), ""});
  cases.push_back({"bytes after the last section", [&] { Bytes b = raw; b.push_back(0); return b; }(), ""});
  // One flipped byte in every section of a save file (head or payload):
  // the image's checksum refuses each.
  for (const Sec& s : sections(z)) {
    if (s.id == 27) continue;
    for (size_t at : {s.head + 9, s.head + 16 + s.payload.size() / 2}) {
      Bytes b = z;
      b[at] ^= 0x10;
      cases.push_back({"section " + std::to_string(s.id) + " byte " + std::to_string(at - s.head) + " flipped", b, ""});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char reason[256] = "stale";
    const int header_ok = boot_state_check_buffer(c.image.data(), c.image.size(), bios(), kEntry, reason, sizeof reason);
    if (c.reason.empty()) {
      EXPECT_EQ(header_ok, 1) << reason;
      EXPECT_STREQ(reason, "");
    } else {
      EXPECT_EQ(header_ok, 0);
      EXPECT_EQ(std::string(reason), c.reason);
      // Without a reason buffer the verdict is the same.
      EXPECT_EQ(boot_state_check_buffer(c.image.data(), c.image.size(), bios(), kEntry, nullptr, 0), 0);
    }
    EXPECT_EQ(boot_state_load_buffer(c.image.data(), c.image.size(), bios(), kEntry, s_cpu), 0);
    EXPECT_EQ(boot_state_last_load_applied(), 0);
    ASSERT_EQ(fingerprint(), before);
  }
  EXPECT_EQ(raw_image(), raw);
}

TEST_F(StateImage, AMissingOrOddSizedFileIsRefused) {
  const Bytes raw = raw_image();
  const std::string missing = (*s_cards / "none.pst").string();
  EXPECT_EQ(boot_state_load_checked(missing.c_str(), bios(), kEntry, s_cpu, nullptr), 0);
  const std::string small = (*s_cards / "small.pst").string();
  std::FILE* f = std::fopen(small.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("BXSP", f);
  std::fclose(f);
  EXPECT_EQ(boot_state_load_checked(small.c_str(), bios(), kEntry, s_cpu, nullptr), 0);
  EXPECT_EQ(raw_image(), raw);
}

// A failed write leaves the previous file in place.
TEST_F(StateImage, AFailedSaveKeepsThePreviousFile) {
  const std::string path = (*s_cards / "keep.pst").string();
  ASSERT_EQ(boot_state_save(s_cpu, bios(), kEntry, path.c_str()), 1);
  const Bytes first = biosrig::file_bytes(path);
  const BootStateFileWriteFn failing = [](FILE* file, void*) {
    std::fputs("half an image", file);
    return 0;
  };
  EXPECT_EQ(boot_state_write_file_atomic(path.c_str(), failing, nullptr), 0);
  EXPECT_EQ(biosrig::file_bytes(path), first);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A name whose temporary does not fit is refused without a file.
  const std::string deep = (*s_cards / std::string(1100, 'x')).string();
  EXPECT_EQ(boot_state_save(s_cpu, bios(), kEntry, deep.c_str()), 0);
}

}  // namespace
