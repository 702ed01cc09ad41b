// Disc file access for mods over tiny ISO9660 fixture discs: lookups and
// whole-file reads through the effective view, the 737,280,000-byte size
// limit, a guard failure, the mounted-disc choice, the per-thread reader
// session and file replacement as the drive then reads it. Activation is
// stood in for by setting the runtime's flags.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/iso.h"
#include "disc/iso_reader.h"
#include "disc_image_builder.h"
#include "mod_runtime_internal.h"
#include "mods/mod_disc.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "psx_debug.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

// The CD-ROM EDC, bit by bit (reflected 0xD8018001, initial 0, no final
// inversion): a model apart from the table-driven one of the disc code.
uint32_t edc_model(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
  }
  return c;
}

const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

class DiscFiles : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    files_ = discfix::standard_files();
    cooked_ = discfix::build_iso9660(files_, 40);
    fs::create_directories(root() / "disc");
    discfix::write_file(root() / "disc" / "disc.bin", discfix::raw_mode2_track(cooked_, 0));
    discfix::write_text(root() / "disc" / "disc.cue", kCue);
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    RuntimeMods& m = state();
    m.disc_path = root() / "disc" / "disc.cue";
    m.effective_disc_path.clear();
    m.disc_plan_rejected = false;
    clear_disc_content(m);
  }
  void TearDown() override {
    RuntimeMods& m = state();
    m.activating = false;
    m.current_plugin = nullptr;
    m.disc_plan_rejected = false;
    m.progress_hook = nullptr;
    clear_disc_content(m);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    ModsFolder::TearDown();
  }
  const Bytes& file(const std::string& name) const {
    for (const discfix::IsoFile& f : files_)
      if (f.name == name) return f.data;
    throw std::runtime_error(name);
  }
  static Bytes read(const char* path) {
    uint32_t size = 0;
    if (!psx_mod_read_disc_file(path, nullptr, 0, &size)) return {};
    Bytes b(size);
    uint32_t got = 0;
    EXPECT_EQ(psx_mod_read_disc_file(path, b.data(), size, &got), 1);
    EXPECT_EQ(got, size);
    return b;
  }
  // Offset in the cooked image of the root directory record named name.
  size_t record_of(const std::string& name) const {
    for (size_t d = 20 * 2048; d < 21 * 2048 && cooked_[d];) {
      if (std::string(reinterpret_cast<const char*>(&cooked_[d + 33]), cooked_[d + 32]).rfind(name, 0) == 0) return d;
      d += cooked_[d];
    }
    ADD_FAILURE() << name;
    return 0;
  }
  void activate() {
    state().activating = true;
    state().current_plugin = &plugin_;
  }
  std::vector<discfix::IsoFile> files_;
  Bytes cooked_;
  ModResolution::Plugin plugin_{"test.files", "files.mod", "f"};
};

const char* g_path = nullptr;
const char* path_cb() { return g_path; }
int index_two() { return 2; }

}  // namespace

TEST_F(DiscFiles, PathsResolveWhateverTheirSeparatorsAndCase) {
  EXPECT_EQ(read("MOVIE/INTRO.STR"), file("INTRO.STR"));
  EXPECT_EQ(read("\\movie\\intro.str"), file("INTRO.STR"));
  EXPECT_EQ(read("//Movie//Intro.Str/"), file("INTRO.STR"));
  EXPECT_EQ(read("readme.txt"), file("README.TXT"));
  uint32_t lba = 0, size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("README.TXT", &lba, &size), 1);
  EXPECT_EQ(size, file("README.TXT").size());
  EXPECT_EQ(std::memcmp(&cooked_[lba * 2048ull], file("README.TXT").data(), size), 0);
  // Only the records' names are cut at ";"; a file cannot be a folder; a
  // path of separators names the root, which no file reader accepts.
  for (const char* bad : {"README.TXT;1", "README.TXT/X", "NOPE.BIN", "MOVIE", "/", "\\/", ""}) {
    uint32_t s = 7, l = 7;
    EXPECT_EQ(psx_mod_read_disc_file(bad, nullptr, 0, &s), 0) << bad;
    EXPECT_EQ(s, 0u) << bad;
    EXPECT_EQ(psx_mod_disc_file_extent(bad, &l, &s), 0) << bad;
    EXPECT_EQ(l, 0u) << bad;
  }
  // A destination smaller than the file is refused; a null one with a
  // capacity is an error.
  Bytes small(file("README.TXT").size() - 1);
  uint32_t s = 0;
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", small.data(), static_cast<uint32_t>(small.size()), &s), 0);
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", nullptr, 100, &s), 0);
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", small.data(), 100, nullptr), 0);
}

TEST_F(DiscFiles, SizesUpToTheLargestCdFileAreAccepted) {
  // A plain cooked image whose README record claims the limit, then one more.
  const size_t r = record_of("README.TXT");
  for (uint32_t claim : {737280000u, 737280001u}) {
    Bytes img = cooked_;
    for (int i = 0; i < 4; ++i) {
      img[r + 10 + i] = static_cast<uint8_t>(claim >> (8 * i));
      img[r + 17 - i] = static_cast<uint8_t>(claim >> (8 * i));
    }
    discfix::write_file(root() / "disc" / "big.iso", img);
    state().disc_path = root() / "disc" / "big.iso";
    uint32_t lba = 0, size = 0;
    EXPECT_EQ(psx_mod_disc_file_extent("README.TXT", &lba, &size), claim == 737280000u ? 1 : 0) << claim;
    EXPECT_EQ(size, claim == 737280000u ? claim : 0u);
  }
}

TEST_F(DiscFiles, NothingIsReadWithoutAVolumeOrAfterAGuardFailure) {
  state().disc_plan_rejected = true;
  uint32_t size = 0, lba = 0;
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", nullptr, 0, &size), 0);
  EXPECT_EQ(psx_mod_disc_file_extent("README.TXT", &lba, &size), 0);
  state().disc_plan_rejected = false;
  Bytes img = cooked_;
  img[16 * 2048] = 2;  // a supplementary descriptor, not the primary one
  discfix::write_file(root() / "disc" / "svd.iso", img);
  state().disc_path = root() / "disc" / "svd.iso";
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", nullptr, 0, &size), 0);
}

TEST_F(DiscFiles, ErrorTextsNameThePathAndTheReason) {
  std::vector<unsigned char> out{1, 2, 3};
  uint32_t lba = 9, size = 9;
  std::string error;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("movie/intro.str", 0, out, lba, size, &error)) << error;
  EXPECT_EQ(size, 5000u);
  ASSERT_EQ(out.size(), 3u * 2048);
  EXPECT_TRUE(std::equal(file("INTRO.STR").begin(), file("INTRO.STR").end(), out.begin()));
  EXPECT_EQ(std::memcmp(&cooked_[lba * 2048ull], out.data(), out.size()), 0);
  struct Case {
    const char* path;
    uint32_t max;
    std::string error;
  } cases[] = {{"README.TXT", 5, "README.TXT: unsupported size 20"},
               {"MOVIE", 0, "MOVIE: not found on the disc"},
               {"GONE.BIN", 0, "GONE.BIN: not found on the disc"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(c.path, c.max, out, lba, size, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lba, 0u);
  }
  state().disc_path = root() / "disc" / "missing.cue";
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("README.TXT", 0, out, lba, size, &error));
  EXPECT_EQ(error, "README.TXT: cannot open disc");
  g_path = "";
  mod_runtime_set_mounted_disc_resolver(path_cb, index_two);
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("README.TXT", 0, out, lba, size, &error));
  EXPECT_EQ(error, "README.TXT: no disc mounted");
}

TEST_F(DiscFiles, TheCommittedDiscInTheDriveIsReadAsItsDerivedImage) {
  EXPECT_EQ(psx_mod_mounted_disc(), 0);
  std::vector<discfix::IsoFile> other = files_;
  for (discfix::IsoFile& f : other)
    if (f.name == "README.TXT") f.data = discfix::text_bytes("derived image\n");
  discfix::write_file(root() / "disc" / "derived.iso", discfix::build_iso9660(other, 40));
  state().effective_disc_path = root() / "disc" / "derived.iso";
  const std::string committed = (root() / "disc" / "." / "disc.cue").string();  // same file, other spelling
  g_path = committed.c_str();
  mod_runtime_set_mounted_disc_resolver(path_cb, index_two);
  EXPECT_EQ(psx_mod_mounted_disc(), 2);
  EXPECT_EQ(read("README.TXT"), discfix::text_bytes("derived image\n"));
  // Another disc of the roster is read as it is.
  discfix::write_file(root() / "disc" / "disc2.iso", cooked_);
  const std::string second = (root() / "disc" / "disc2.iso").string();
  g_path = second.c_str();
  EXPECT_EQ(read("README.TXT"), file("README.TXT"));
  // Without a resolver: the derived image.
  mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  EXPECT_EQ(read("README.TXT"), discfix::text_bytes("derived image\n"));
}

TEST_F(DiscFiles, ASessionKeepsOneReaderPerImage) {
  PS1::ISOReader local;
  const std::string a = (root() / "disc" / "disc.cue").string();
  discfix::write_file(root() / "disc" / "b.iso", cooked_);
  const std::string b = (root() / "disc" / "b.iso").string();
  EXPECT_EQ(mod_disc_read_reader(a, local), &local);
  PS1::ISOReader* first = nullptr;
  {
    ModDiscReadSession session;
    first = mod_disc_read_reader(a, local);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &local);
    {
      ModDiscReadSession nested;
      EXPECT_EQ(mod_disc_read_reader(a, local), first);
    }
    // The nested guard closed nothing; another image replaces the cache.
    EXPECT_EQ(mod_disc_read_reader(a, local), first);
    PS1::ISOReader* other = mod_disc_read_reader(b, local);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetBinPath().empty(), false);
    EXPECT_EQ(mod_disc_read_reader(root().string() + "/disc/none.iso", local), nullptr);
  }
  PS1::ISOReader fresh;
  EXPECT_EQ(mod_disc_read_reader(a, fresh), &fresh);
}

namespace {
int g_keep_alive = 0;
void keep_alive() { ++g_keep_alive; }
}  // namespace

TEST_F(DiscFiles, ReplacedFilesReachEveryReaderAndTheDrive) {
  const uint8_t one = 0x5A;
  uint32_t lba = 7;
  // Outside activation, or without a plugin, nothing is replaced.
  EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 1, &lba), 0);
  EXPECT_EQ(lba, 0u);
  activate();
  state().current_plugin = nullptr;
  EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 1, &lba), 0);
  activate();
  EXPECT_EQ(psx_mod_replace_disc_file("MOVIE", &one, 1, &lba), 0);
  EXPECT_EQ(psx_mod_replace_disc_file("GONE.BIN", &one, 1, &lba), 0);
  EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 0, &lba), 0);
  const uint32_t stock_sectors = static_cast<uint32_t>(cooked_.size() / 2048);
  ASSERT_EQ(psx_mod_replace_disc_file("readme.txt", &one, 1, &lba), 1);
  EXPECT_EQ(lba, stock_sectors);
  EXPECT_EQ(read("README.TXT"), Bytes{0x5A});
  // The directory patch: LBA and size both-endian at the record + 2.
  ASSERT_EQ(state().disc_user_patches.size(), 1u);
  const RuntimeMods::UserPatch& p = state().disc_user_patches[0];
  EXPECT_EQ(p.offset, record_of("README.TXT") + 2);
  const Bytes want_patch = {uint8_t(lba), uint8_t(lba >> 8), 0, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba),
                            1,            0,                 0, 0, 0, 0, 0,                 1};
  EXPECT_EQ(p.bytes, want_patch);

  // The drive: one Mode-2 Form-1 data sector, the rest of the data zero,
  // the EDC over subheader and data.
  mod_runtime_enable_disc_patches();
  IsoHandle* h = iso_open((root() / "disc" / "disc.cue").string().c_str());
  ASSERT_NE(h, nullptr);
  Bytes raw(2352);
  ASSERT_EQ(iso_read_raw_sector(h, static_cast<int>(lba), raw.data(), 2352), 1);
  EXPECT_EQ(raw[15], 2);
  EXPECT_EQ(raw[18], 0x08);
  EXPECT_EQ(raw[22], 0x08);
  EXPECT_EQ(raw[24], 0x5A);
  EXPECT_TRUE(std::all_of(raw.begin() + 25, raw.begin() + 24 + 2048, [](uint8_t b) { return b == 0; }));
  const uint32_t edc = edc_model(raw.data() + 16, 8 + 2048);
  EXPECT_EQ(raw[2072] | raw[2073] << 8 | raw[2074] << 16 | uint32_t(raw[2075]) << 24, edc);
  // The game's own directory read sees the new record.
  Bytes dir(2048);
  ASSERT_EQ(iso_read_sector(h, 20, dir.data(), 2048), 1);
  EXPECT_EQ(std::memcmp(dir.data() + (p.offset - 20 * 2048), want_patch.data(), 16), 0);
  iso_close(h);

  // Twice: the one patch is replaced, a second set of sectors appended.
  Bytes big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  uint32_t lba2 = 0;
  ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", big.data(), 5000, &lba2), 1);
  EXPECT_EQ(lba2, lba + 1);
  EXPECT_EQ(state().disc_user_patches.size(), 1u);
  EXPECT_EQ(state().disc_extents.size(), 2u);
  EXPECT_EQ(state().disc_sector_base, stock_sectors);
  EXPECT_EQ(read("README.TXT"), big);

  // 2 MiB and one byte: the keep-alive before sector 0, before the sector
  // at 2 MiB and once after the last; the size query calls none.
  Bytes huge(0x200001);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<uint8_t>(i >> 11);
  ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", huge.data(), static_cast<uint32_t>(huge.size()), &lba2), 1);
  g_keep_alive = 0;
  mod_runtime_set_progress_hook(keep_alive);
  EXPECT_EQ(read("README.TXT"), huge);
  EXPECT_EQ(g_keep_alive, 3);
  std::vector<unsigned char> out;
  uint32_t at = 0, size = 0;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("README.TXT", 0, out, at, size, nullptr));
  EXPECT_EQ(g_keep_alive, 6);
  EXPECT_EQ(at, lba2);
  EXPECT_EQ(out.size(), 1025u * 2048);
}

TEST_F(DiscFiles, AReplacementOverlappingAnotherPatchIsRefused) {
  activate();
  const uint8_t one = 1;
  RuntimeMods::UserPatch foreign;
  foreign.offset = record_of("README.TXT") + 10;  // the size field only
  foreign.bytes = Bytes(8, 0);
  state().disc_user_patches.push_back(foreign);
  uint32_t lba = 0;
  EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 1, &lba), 0);
  EXPECT_TRUE(state().disc_extents.empty());
  EXPECT_EQ(state().disc_user_patches.size(), 1u);
}

namespace {
int g_calls = 0;
std::string g_seen_plugin;
int ask_for_disc_two(uint32_t* word) {
  ++g_calls;
  g_seen_plugin = state().current_plugin ? state().current_plugin->id : "";
  *word = 1;
  return 2;
}
int throwing_provider(uint32_t*) { throw std::runtime_error("plugin fault"); }
}  // namespace

TEST_F(DiscFiles, TheDiscRequestProviderActsForItsPluginOnceTheGameRuns) {
  RuntimeMods& m = state();
  m.plan.ok = true;
  fntrace_set_game_started(0);
  // Only a plugin that activates may install one.
  EXPECT_EQ(psx_mod_set_disc_request_provider(ask_for_disc_two), 0);
  activate();
  m.netplay_own_view = true;
  EXPECT_EQ(psx_mod_set_disc_request_provider(ask_for_disc_two), 0);
  m.netplay_own_view = false;
  ASSERT_EQ(psx_mod_set_disc_request_provider(ask_for_disc_two), 1);
  m.activating = false;
  m.current_plugin = nullptr;

  uint32_t word = 0xFFFF;
  g_calls = 0;
  EXPECT_EQ(mod_runtime_disc_request(&word), 0);  // the game has not started
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);
  fntrace_set_game_started(1);
  EXPECT_EQ(mod_runtime_disc_request(&word), 2);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(g_seen_plugin, "test.files");
  EXPECT_EQ(m.current_plugin, nullptr);

  // A throwing provider never reaches the host frame: the context comes
  // back, the provider is gone and a line names its plugin.
  activate();
  ASSERT_EQ(psx_mod_set_disc_request_provider(throwing_provider), 1);
  ModResolution::Plugin caller{"caller", "c.mod", "f"};
  m.current_plugin = &caller;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mod_runtime_disc_request(&word), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("plugin test.files disabled: its disc request failed: plugin fault"), std::string::npos) << log;
  EXPECT_EQ(m.current_plugin, &caller);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(m.disc_request_provider, nullptr);
  m.current_plugin = nullptr;
  // Null removes it at any time; a new plan drops it with the disc content.
  m.activating = false;
  EXPECT_EQ(psx_mod_set_disc_request_provider(nullptr), 1);
  EXPECT_EQ(mod_runtime_disc_request(&word), 0);
  activate();
  ASSERT_EQ(psx_mod_set_disc_request_provider(ask_for_disc_two), 1);
  clear_disc_content(m);
  EXPECT_EQ(mod_runtime_disc_request(&word), 0);
  fntrace_set_game_started(0);
}
