// Save-state slots and rewind on the demo machine (booted by our BIOS until
// its movie plays): a slot saved through the request queue at a safe point,
// its thumbnail, and loads that must fail (damaged, foreign, missing, or
// refused after the apply) with the machine exactly as it was; rewind's
// history, its residency cap and the snapshot ring's buffer recycling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "demo_machine.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "core/scheduler.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "platform/file.h"
#include "psx_irq.h"
#include "base/crc32c.h"
#include "saves/boot_state.h"
#include "saves/rewind.h"
#include "saves/saves_host.h"
#include "saves/savestate.h"
#include "saves/snap_ring.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using savesfix::kEntry;

CPUState* s_cpu = nullptr;
discfix::TempDir* s_dir = nullptr;
bool s_booted = false;

uint32_t bios() { return memory_get_bios_checksum(); }

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The machine as a raw image plus the guest memories read directly.
struct Machine {
  Bytes image;
  uint32_t ram, vram, spu_ram;
  bool operator==(const Machine&) const = default;
};
Machine machine() {
  Machine m;
  void* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(boot_state_save_buffer_raw(s_cpu, bios(), kEntry, &p, &n), 1);
  m.image.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  m.ram = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
  m.vram = crc32_compute(gpu_get_vram(), 1024 * 512 * 2);
  m.spu_ram = crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes());
  return m;
}

class Slots : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_cpu = new CPUState{};
    s_dir = new discfix::TempDir;
    s_booted = savesfix::boot_demo(*s_cpu, s_dir->path().string());
  }
  static void TearDownTestSuite() {
    delete s_dir;  // the folder and every file the tests wrote
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_booted);
    root_ = (s_dir->path() / ("saves_" + std::to_string(++n_))).string();
    savestate_set_disc_scope(0);
    savestate_set_content_scope("");
    savestate_configure(root_.c_str(), bios(), kEntry, "openbios", 0x1234u);
    machine();  // settles guest time once
  }
  // Runs the queued requests as a safe point would, vouching for the PC of
  // the guest's last interrupt check (these tests never resume the guest:
  // a successful load is the one path they cannot take).
  static uint32_t resume_pc() { return psx_last_irq_check_pc(); }
  void poll() { savestate_poll_impl(s_cpu, resume_pc()); }
  std::string slot_file(const std::string& name) const { return root_ + "/openbios/" + name; }

  std::string root_;
  static inline int n_ = 0;
};

TEST_F(Slots, ASaveWritesTheStateAndItsThumbnailAtomically) {
  ASSERT_EQ(savestate_request_save(3), 1);
  EXPECT_EQ(savestate_pending(), 1);
  const Machine before = machine();
  poll();
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  EXPECT_EQ(savestate_last_save_pc(), resume_pc());
  EXPECT_EQ(machine(), before);  // saving changes nothing
  const std::string pst = slot_file("state_80010000_slot03.pst");
  ASSERT_TRUE(fs::exists(pst));
  EXPECT_EQ(savestate_slot_exists(3), 1);
  EXPECT_EQ(savestate_slot_exists(4), 0);
  char reason[256] = "stale";
  EXPECT_EQ(savestate_slot_compatible(3, reason, sizeof reason), 1) << reason;
  EXPECT_EQ(savestate_slot_compatible(4, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing");
  // Only the slot's files and the migration mark: no temporary left.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root_)) names.insert(fs::relative(e.path(), root_).string());
  EXPECT_EQ(names, (std::set<std::string>{".pst_bios_isolated", "openbios", "openbios/state_80010000_slot03.pst",
                                          "openbios/state_80010000_slot03.thumb"}));
  // The image in the file is the machine's.
  void* data = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(savestate_read_slot(3, &data, &len), 1);
  BootStateHeader h;
  boot_state_parse_header(data, &h);
  EXPECT_EQ(h.entry_pc, kEntry);
  EXPECT_EQ(h.bios_checksum, bios());
  std::free(data);

  // The thumbnail: "PSTH", 128 x 96, every pixel the displayed picture's
  // pixel under it, opaque.
  const Bytes thumb = biosrig::file_bytes(slot_file("state_80010000_slot03.thumb"));
  ASSERT_EQ(thumb.size(), 49164u);
  EXPECT_EQ(le32(thumb.data()), 0x48545350u);
  EXPECT_EQ(le32(thumb.data() + 4), 128u);
  EXPECT_EQ(le32(thumb.data() + 8), 96u);
  std::vector<uint32_t> px(128 * 96);
  ASSERT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 1);
  EXPECT_EQ(savestate_read_thumb(3, px.data(), 64, 48), 0);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_FALSE(info.depth24);
  const uint32_t w = info.width ? info.width : 320, hh = info.height ? info.height : 240;
  const uint16_t* vram = gpu_get_vram();
  std::set<uint32_t> colours;
  for (uint32_t y = 0; y < 96; ++y)
    for (uint32_t x = 0; x < 128; ++x) {
      const uint16_t c = vram[((info.display_y + y * hh / 96) & 511) * 1024 + ((info.display_x + x * w / 128) & 1023)];
      uint32_t want = 0xFF000000u;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = (c >> (5 * k)) & 31;
        want |= ((v << 3) | (v >> 2)) << (16 - 8 * k);
      }
      ASSERT_EQ(px[y * 128 + x], want) << x << "," << y;
      colours.insert(want);
    }
  EXPECT_GT(colours.size(), 4u);  // a picture, not a blank
}

TEST_F(Slots, ASecondSaveReplacesTheSlotInOneStep) {
  ASSERT_EQ(savestate_request_save(1), 1);
  poll();
  const std::string pst = slot_file("state_80010000_slot01.pst");
  const Bytes first = biosrig::file_bytes(pst);
  ASSERT_FALSE(first.empty());
  // A save that fails while the image is made (here the mod runtime's
  // part of it) leaves the previous file as it was.
  const SavesHostServices* previous = saves_host_services();
  SavesHostServices failing = previous ? *previous : SavesHostServices{};
  failing.mod_snapshot_capture = [](void*, void**, size_t*) { return 0; };
  saves_set_host_services(&failing);
  ASSERT_EQ(savestate_request_save(1), 1);
  poll();
  saves_set_host_services(previous);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(biosrig::file_bytes(pst), first);
  ASSERT_EQ(savestate_request_save(1), 1);
  poll();
  EXPECT_EQ(savestate_take_save_failed(), 0);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(pst).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the state and its thumbnail, no temporary
}

// Loads that must fail: the machine is exactly as before each.
TEST_F(Slots, AFailedLoadLeavesTheMachineAsItWas) {
  ASSERT_EQ(savestate_request_save(2), 1);
  poll();
  const std::string pst = slot_file("state_80010000_slot02.pst");
  const Bytes good = biosrig::file_bytes(pst);
  ASSERT_FALSE(good.empty());
  auto write = [&](const Bytes& b) {
    std::FILE* f = std::fopen(pst.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  };
  // A state of another BIOS and one whose resume PC is an exception vector
  // (refused only after the whole image was applied: the rollback puts the
  // machine back).
  CPUState vector_pc = *s_cpu;  // the image's resume PC is the record's
  vector_pc.pc = 0x80000080u;
  const std::string other = (s_dir->path() / "other.pst").string();
  ASSERT_EQ(boot_state_save(s_cpu, bios() ^ 1u, kEntry, other.c_str()), 1);
  const Bytes other_bios = biosrig::file_bytes(other);
  ASSERT_EQ(boot_state_save(&vector_pc, bios(), kEntry, other.c_str()), 1);
  const Bytes bad_pc = biosrig::file_bytes(other);
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    Bytes file;
    bool exists;
  };
  const Case cases[] = {{"damaged", flipped, true},        {"empty", {}, true},
                        {"cut short", Bytes(good.begin(), good.begin() + 100), true},
                        {"another BIOS", other_bios, true}, {"exception vector PC", bad_pc, true},
                        {"missing", {}, false}};
  const Machine before = machine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) write(c.file);
    else fs::remove(pst);
    ASSERT_EQ(savestate_request_load(2), 1);
    poll();  // a successful load would not return here
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    EXPECT_EQ(savestate_pending(), 0);
    ASSERT_EQ(machine(), before);
  }
  char reason[256];
  write(other_bios);
  EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
  char want[64];
  std::snprintf(want, sizeof want, "bios=%08X(want %08X)", bios() ^ 1u, bios());
  EXPECT_STREQ(reason, want);
}

// The texture residency the save step asks for, as a pack would give it.
std::string s_residency;
int residency_of_the_pack(void*, void** out, uint64_t* len) {
  *out = std::malloc(s_residency.size());
  std::memcpy(*out, s_residency.data(), s_residency.size());
  *len = s_residency.size();
  return 1;
}

int s_kill_at = -1;
void kill_at_step(int step) {
  if (step == s_kill_at) raise(SIGKILL);
}

// A save killed before any of its steps (the state, thumbnail and
// residency written aside, the commit record, the three renames, the
// record's removal) leaves the slot's three files all as they were, until
// the record is written, or all new, once the next start (its
// configuration) has completed the save; no temporary file survives. The
// kill between the state's rename and the thumbnail's (step 5) is the one
// that used to leave a new state with the old picture.
TEST_F(Slots, ASaveKilledAtAnyStepLeavesTheSlotWhole) {
  const SavesHostServices* previous = saves_host_services();
  SavesHostServices with_pack = previous ? *previous : SavesHostServices{};
  with_pack.residency_save = residency_of_the_pack;
  saves_set_host_services(&with_pack);
  const char* kExt[] = {"pst", "thumb", "hdres"};
  auto files = [&](int slot) {
    std::vector<Bytes> out;
    for (const char* ext : kExt) {
      char name[64];
      std::snprintf(name, sizeof name, "state_80010000_slot%02d.%s", slot, ext);
      out.push_back(biosrig::file_bytes(slot_file(name)));
    }
    return out;
  };
  auto save = [&](int slot) {
    ASSERT_EQ(savestate_request_save(slot), 1);
    poll();
    ASSERT_EQ(savestate_take_save_failed(), 0);
  };
  s_residency = "residency of the first save";
  save(6);
  const std::vector<Bytes> old_files = files(6);
  // Another machine, another picture, another residency: the same save
  // into slot 7 gives the files a whole new slot 6 must hold.
  uint16_t* vram = gpu_get_vram();
  for (size_t i = 0; i < 1024 * 512; ++i) vram[i] ^= 0x7FFF;
  memory_get_ram_ptr()[0x1F0000] ^= 0x5A;
  s_residency = "residency of the second";
  save(7);
  const std::vector<Bytes> new_files = files(7);
  for (size_t k = 0; k < 3; ++k) ASSERT_NE(new_files[k], old_files[k]) << kExt[k];
  for (int step = 0; step <= 8; ++step) {
    SCOPED_TRACE(step);
    for (size_t k = 0; k < 3; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "state_80010000_slot06.%s", kExt[k]);
      ASSERT_EQ(plat_file_replace_atomic(slot_file(name).c_str(), old_files[k].data(), old_files[k].size(), nullptr,
                                         nullptr), 1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      s_kill_at = step;
      plat_file_set_group_step_hook(kill_at_step);
      savestate_request_save(6);
      poll();
      std::_Exit(savestate_take_save_failed() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (step < 8) ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    else ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    savestate_configure(root_.c_str(), bios(), kEntry, "openbios", 0x1234u);  // the next start
    EXPECT_EQ(files(6), step <= 3 ? old_files : new_files);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(slot_file(""))) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"state_80010000_slot06.pst", "state_80010000_slot06.thumb",
                                            "state_80010000_slot06.hdres", "state_80010000_slot07.pst",
                                            "state_80010000_slot07.thumb", "state_80010000_slot07.hdres"}));
  }
  // Without a residency the slot's old record goes with the same step.
  saves_set_host_services(previous);
  save(6);
  EXPECT_FALSE(fs::exists(slot_file("state_80010000_slot06.hdres")));
  for (size_t i = 0; i < 1024 * 512; ++i) vram[i] ^= 0x7FFF;
  memory_get_ram_ptr()[0x1F0000] ^= 0x5A;
}

// Flat state files of older versions move once into the folder of the
// BIOS whose checksum their header carries.
TEST_F(Slots, OlderFlatStatesMoveIntoTheirBiosFolderOnce) {
  const fs::path root = s_dir->path() / "legacy";
  fs::create_directories(root / "openbios");
  auto state = [](const fs::path& path, uint32_t checksum) {
    uint8_t h[36] = {'B', 'X', 'S', 'P', 11, 0, 0, 0};
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(checksum >> (8 * i));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(h, 1, sizeof h, f);
    std::fclose(f);
  };
  state(root / "state_80010000_slot01.pst", 0xAB12u);  // the built-in BIOS's
  state(root / "state_80010000_slot02.pst", 0x5555u);  // another BIOS's
  state(root / "state_80010000_slot03.pst", 0xAB12u);  // its place is taken
  state(root / "openbios" / "state_80010000_slot03.pst", 0xAB12u);
  state(root / "state_80010000_quick.pst", 0xAB12u);   // not a flat slot name: stays
  savestate_configure(root.c_str(), bios(), kEntry, "openbios", 0xAB12u);
  EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_slot01.pst"));
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot02.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot03.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_quick.pst"));
  EXPECT_FALSE(fs::exists(root / "state_80010000_slot01.pst"));
  const Bytes marker = biosrig::file_bytes((root / ".pst_bios_isolated").string());
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "tavrun-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
  // The mark says it ran: a later flat file stays where it is.
  state(root / "state_80010000_slot04.pst", 0xAB12u);
  savestate_configure(root.c_str(), bios(), kEntry, "openbios", 0xAB12u);
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot04.pst"));
  EXPECT_EQ(std::string(savestate_dir()), (root / "openbios").string());
}

TEST_F(Slots, RequestsAreRefusedOutsideTheirScope) {
  EXPECT_EQ(savestate_request_save(13), 0);
  EXPECT_EQ(savestate_request_load(-1), 0);
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_request_save(0), 0);
  savestate_set_title_blocked(0);
  EXPECT_EQ(savestate_set_content_scope("not a fingerprint"), 0);
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_EQ(savestate_slot_exists(0), 0);
  EXPECT_EQ(savestate_set_content_scope(std::string(64, 'a').c_str()), 1);
  char path[600];
  ASSERT_EQ(savestate_slot_path(5, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), slot_file("state_80010000_mods_" + std::string(64, 'a') + "_slot05.pst"));
  // A queued load is dropped (and marked failed) when the scope changes.
  ASSERT_EQ(savestate_request_load(5), 1);
  EXPECT_EQ(savestate_set_content_scope(""), 1);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 1);
}

// Rewind's residency records, from a host table of our own.
uint64_t s_residency_bytes = 0;
int residency_save(void*, void** out, uint64_t* len) {
  if (!s_residency_bytes) return 0;
  *out = std::calloc(1, s_residency_bytes);
  *len = s_residency_bytes;
  return *out != nullptr;
}

class Rewind : public Slots {
 protected:
  void SetUp() override {
    Slots::SetUp();
    previous_ = saves_host_services();
    host_ = previous_ ? *previous_ : SavesHostServices{};
    host_.residency_save = residency_save;
    saves_set_host_services(&host_);
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_set_depth(4);
    psx_rewind_configure(bios(), kEntry);
  }
  void TearDown() override {
    psx_rewind_shutdown();
    saves_set_host_services(previous_);
    s_residency_bytes = 0;
  }
  // One presented frame and the safe point after it.
  void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll_impl(s_cpu, resume_pc());
  }
  const SavesHostServices* previous_ = nullptr;
  SavesHostServices host_{};
};

TEST_F(Rewind, HistoryKeepsTheNewestSnapshotsWithinItsDepthAndItsResidencyCap) {
  ASSERT_EQ(psx_rewind_enabled(), 1);
  const uint32_t depth = psx_rewind_depth();
  const Machine before = machine();
  for (uint32_t i = 0; i < depth + 3; ++i) frame();
  EXPECT_EQ(machine(), before);  // capturing changes nothing
  ASSERT_EQ(psx_rewind_snap_count(), depth);
  // The oldest went first: the ticks left are the newest, in order.
  for (uint32_t i = 1; i < depth; ++i) EXPECT_EQ(psx_rewind_tick_at(i), psx_rewind_tick_at(i - 1) + 1);
  EXPECT_EQ(psx_rewind_tick_at(depth - 1), psx_rewind_frame());
  ASSERT_NE(psx_rewind_thumb_at(0), nullptr);
  EXPECT_EQ(psx_rewind_thumb_at(0)[0] >> 24, 0xFFu);
  // 12 MiB of residency per snapshot: the 32 MiB cap keeps two.
  s_residency_bytes = 12u << 20;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(psx_rewind_snap_count(), 2u);
  EXPECT_EQ(psx_rewind_hd_residency_bytes(), 24u << 20);
  EXPECT_EQ(psx_rewind_tick_at(1), psx_rewind_frame());
  // A discard drops everything.
  EXPECT_EQ(psx_rewind_discard_history(), 2u);
  EXPECT_EQ(psx_rewind_snap_count(), 0u);
  EXPECT_EQ(psx_rewind_hd_residency_bytes(), 0u);
}

// The session's settings may reach rewind after it resolved its
// configuration (a query came first): each setter applies then too, and
// the environment still wins over it, whatever the order.
TEST_F(Rewind, SettersAfterTheFirstQueryApplyAndTheEnvironmentStillWins) {
  ASSERT_EQ(psx_rewind_enabled(), 1);  // resolved and configured by SetUp
  psx_rewind_set_enabled(0);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(100);
  psx_rewind_set_interval(12);
  psx_rewind_configure(bios(), kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 1);
  EXPECT_EQ(psx_rewind_depth(), 100u);
  EXPECT_EQ(psx_rewind_interval(), 12u);
  setenv("PSX_REWIND", "0", 1);
  setenv("PSX_REWIND_DEPTH", "150", 1);
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(50);
  psx_rewind_set_interval(15);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  EXPECT_EQ(psx_rewind_depth(), 150u);
  EXPECT_EQ(psx_rewind_interval(), 4u);
  unsetenv("PSX_REWIND");
  unsetenv("PSX_REWIND_DEPTH");
  unsetenv("PSX_REWIND_INTERVAL");
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(4);
  psx_rewind_set_interval(1);
  psx_rewind_configure(bios(), kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 1);
  EXPECT_EQ(psx_rewind_depth(), 50u);
}

// A rewind load whose image does not load (here every image in the ring
// lost its magic, as if captured so: the ring's digests follow the bytes)
// changes nothing: the machine, the history, its ticks and the frame count
// stay as they were, and the load is not retried.
TEST_F(Rewind, AFailedLoadKeepsEverything) {
  psx_hle_scheduler_set_default(1);
  psx_hle_scheduler_reset_mode();
  ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
  for (int i = 0; i < 3; ++i) frame();
  const uint32_t count = psx_rewind_snap_count();
  ASSERT_EQ(count, 3u);
  uint32_t ticks[3];
  for (uint32_t i = 0; i < count; ++i) ticks[i] = psx_rewind_tick_at(i);
  const uint32_t frame_before = psx_rewind_frame();
  const RbeSnapRing* ring = psx_rewind_ring();
  ASSERT_NE(ring, nullptr);
  for (uint32_t i = 0; i < ring->depth; ++i)
    if (ring->slots[i].used && ring->slots[i].size > 64) {
      RbeSnapSlot& slot = const_cast<RbeSnapSlot&>(ring->slots[i]);
      static_cast<uint8_t*>(slot.blob)[0] ^= 0xFFu;
      slot.digest = crc32c_compute(slot.blob, static_cast<size_t>(slot.size));
    }
  const Machine before = machine();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-1);
  ASSERT_EQ(psx_rewind_accept(), 1);
  testing::internal::CaptureStderr();
  psx_rewind_poll_impl(s_cpu, resume_pc());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("boot_state: reject"), std::string::npos) << log;  // the image was tried
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(psx_rewind_snap_count(), count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(psx_rewind_tick_at(i), ticks[i]);
  EXPECT_EQ(psx_rewind_frame(), frame_before);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  testing::internal::CaptureStderr();
  psx_rewind_poll_impl(s_cpu, resume_pc());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("boot_state: reject"), std::string::npos);
  psx_hle_scheduler_reset_mode();
}

// A byte of RAM damaged in a ring image after it was captured: the ring's
// digest refuses the image before anything of it is applied (the loader is
// not even asked), the load says why, and the machine and the history stay.
TEST_F(Rewind, AnImageDamagedInTheRingIsRefusedBeforeItLoads) {
  psx_hle_scheduler_set_default(1);
  psx_hle_scheduler_reset_mode();
  for (int i = 0; i < 3; ++i) frame();
  const uint32_t count = psx_rewind_snap_count();
  ASSERT_EQ(count, 3u);
  const RbeSnapRing* ring = psx_rewind_ring();
  ASSERT_NE(ring, nullptr);
  const uint32_t tick = psx_rewind_tick_at(count - 2);  // the one the move below selects
  const RbeSnapSlot* slot = nullptr;
  for (uint32_t i = 0; i < ring->depth; ++i)
    if (ring->slots[i].used && ring->slots[i].tick == tick) slot = &ring->slots[i];
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(rbe_snap_ring_peek(ring, tick, nullptr), nullptr);
  // Far inside the image: a byte of main RAM, which no structural check sees.
  static_cast<uint8_t*>(slot->blob)[slot->size / 3] ^= 0x10u;
  uint64_t size = 1;
  EXPECT_EQ(rbe_snap_ring_peek(ring, tick, &size), nullptr);
  EXPECT_EQ(size, 0u);
  const Machine before = machine();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-1);
  ASSERT_EQ(psx_rewind_accept(), 1);
  testing::internal::CaptureStderr();
  psx_rewind_poll_impl(s_cpu, resume_pc());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("damaged; not loaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("boot_state: reject"), std::string::npos) << log;
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(psx_rewind_snap_count(), count);
  // Undamaged again, the same image loads.
  static_cast<uint8_t*>(slot->blob)[slot->size / 3] ^= 0x10u;
  EXPECT_NE(rbe_snap_ring_peek(ring, tick, nullptr), nullptr);
  psx_hle_scheduler_reset_mode();
}

// Once every slot of the ring was filled, a capture writes into the buffer
// of the image it evicts: no allocation at steady state.
TEST_F(Rewind, SteadyStateCapturesReuseTheRingsBuffers) {
  RbeSnapRing* ring = rbe_snap_ring_create(3);
  ASSERT_NE(ring, nullptr);
  auto buffers = [&] {
    std::set<std::pair<void*, uint64_t>> b;
    for (uint32_t i = 0; i < ring->depth; ++i) b.insert({ring->slots[i].blob, ring->slots[i].capacity});
    b.insert({ring->spare.blob, ring->spare.capacity});
    return b;
  };
  uint32_t tick = 0;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(psx_capture_ring_save(ring, ++tick, s_cpu, bios(), kEntry), 1);
  const auto steady = buffers();
  EXPECT_EQ(steady.size(), 4u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(psx_capture_ring_save(ring, ++tick, s_cpu, bios(), kEntry), 1);
    EXPECT_EQ(buffers(), steady);
  }
  EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), tick - 2);
  // Every image in the ring loads.
  uint64_t size = 0;
  const void* img = rbe_snap_ring_peek(ring, tick, &size);
  ASSERT_NE(img, nullptr);
  const Machine before = machine();
  EXPECT_EQ(boot_state_load_buffer(img, size, bios(), kEntry, s_cpu), 1);
  EXPECT_EQ(machine(), before);
  rbe_snap_ring_destroy(ring);
}

}  // namespace
