// The start list: state files and replays written byte by byte into a
// temporary saves folder, scanned; which are listed, in which order, with
// which labels, build marks and thumbnails; and the hand-off of a choice
// through the environment, which never removes the player's own variables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "saves/start_list.h"

namespace fs = std::filesystem;

namespace {

// Builds state files, thumbnails and replays byte by byte, stores them with chosen modification
// times in a temporary folder, and checks what the scanner reports about them. The byte builder
// feeds the three image makers, whose vectors go to disk through one helper; the fixture's scan
// then fills a list that the tests read by index. Because the order comes from file times, each
// test picks its times to fix the index of every entry it expects. The later tests also call the
// replay reader, the hash lookup and the environment hand-off directly. Those rely on process-wide
// state, which the tests must put back.
struct Le {
  std::vector<uint8_t> b;
  Le& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Low byte first, so u32(0x11223344) appends 44 33 22 11 whatever the byte order of the host.
  // Each call returns the builder itself, which lets a whole header be written as one chain.
  Le& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Le& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Le& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// Creates missing parent folders, so a test can name a BIOS folder that does not exist yet, and
// sets the file's time to whole seconds.
void put(const fs::path& p, const std::vector<uint8_t>& bytes, int64_t mtime) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The file must be closed before its time is set: a write flushed later would replace the chosen
  // time with the current one.
  f.close();
  struct timeval tv[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::utimes(p.c_str(), tv);
}

// A state image's first 36 bytes: "BXSP", version, ..., build hash at 16.
std::vector<uint8_t> state(uint32_t build) {
  Le s;
  // Four magic bytes and three words put the build at offset 4 + 3 * 4 = 16.
  s.text("BXSP").u32(12).u32(0).u32(0).u32(build).u32(0).u32(0).u32(0).u32(0).u32(0);
  return s.b;
}

// The pixel count is separate from the width and height so that a test can write a file shorter
// than its header claims.
std::vector<uint8_t> thumb(uint32_t w, uint32_t h, size_t pixels) {
  Le t;
  t.text("PSTH").u32(w).u32(h);
  for (size_t i = 0; i < pixels; ++i) t.u32(0xFF102030u);
  return t.b;
}

// A replay: header, metadata entries, frame records.
struct Replay {
  // By default a replay has one entry, the start kind 0x306 without data, which the tests expect
  // to be reported as a start from power-on. Assigning meta replaces this entry too.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> meta = {{0x306u, {}}};
  uint32_t frames = 2;
  // Bytes appended after the frame records without being counted anywhere in the header.
  int extra_bytes = 0;
  std::vector<uint8_t> bytes() const {
    Le m;
    for (const auto& [tag, data] : meta) {
      // The stored length is the size before padding. Zeros then bring the block to a multiple of
      // four, so a 15-byte title is stored with length 15 and takes up 16 bytes.
      m.u32(tag).u32(static_cast<uint32_t>(data.size()));
      m.b.insert(m.b.end(), data.begin(), data.end());
      while (m.b.size() % 4) m.u8(0);
    }
    Le r;
    // The explicit length 8 keeps the zero that ends the magic; a plain C string would stop before
    // it. With the five words that follow, the header is 8 + 5 * 4 = 28 bytes, and its last word
    // is the padded size of the metadata.
    r.text(std::string("KWZNVE3\0", 8)).u32(3).u32(12).u32(frames).u32(0).u32(static_cast<uint32_t>(m.b.size()));
    r.b.insert(r.b.end(), m.b.begin(), m.b.end());
    // Each frame record takes 12 bytes, so the default two frames add 24.
    for (uint32_t i = 0; i < 12 * frames; ++i) r.u8(0);
    for (int i = 0; i < extra_bytes; ++i) r.u8(0);
    return r.b;
  }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each test runs on its own fixture object and so gets a new folder tree. The environment and the
// hash given to psx_start_set_build_hash outlive the fixture, so a test that changes them must
// restore them.
class StartList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tav_startlist_XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the path may be read from
    // tmpl only afterwards. If it fails, the test body is skipped, but TearDown still runs.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    saves_ = root_ / "saves";
    game_ = root_ / "game";
    fs::create_directories(saves_);
    // The folder is made here because game_hash opens its file with a stream, which does not
    // create folders. The hash file itself is left out, so without game_hash a test has no known
    // build.
    fs::create_directories(game_ / "overlay_toolchain" / "include");
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void game_hash(const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the next call looks for it. An earlier file is overwritten.
    std::ofstream(game_ / "overlay_toolchain" / "include" / "overlay_codegen_hash.h") << text;
  }
  int scan(LauncherStartStats* st) {
    // The list is blanked before every scan, so nothing from an earlier scan in the same test can
    // pass for a new result.
    entries_.assign(PSX_START_MAX_ENTRIES, LauncherStartEntry{});
    return psx_start_scan(saves_.c_str(), game_.c_str(), entries_.data(), PSX_START_MAX_ENTRIES, st);
  }
  fs::path root_, saves_, game_;
  std::vector<LauncherStartEntry> entries_;
};

TEST_F(StartList, NoSavesFolderGivesNothingButTheStats) {
  // Starting from nines shows that the counters are really reset even when there is nothing to
  // scan.
  LauncherStartStats st{9, 9, 9, 9};
  LauncherStartEntry e[2];
  EXPECT_EQ(psx_start_scan(nullptr, game_.c_str(), e, 2, &st), 0);
  EXPECT_EQ(st.build_hash_known, 0);
  EXPECT_EQ(st.states_of_other_programs, 0);
  EXPECT_EQ(psx_start_scan((root_ / "none").c_str(), game_.c_str(), e, 2, &st), 0);
  // A list with room for no entries also gives 0.
  EXPECT_EQ(psx_start_scan(saves_.c_str(), game_.c_str(), e, 0, &st), 0);
}

TEST_F(StartList, OnlyTheNewestProgramsStatesAreListedNewestFirst) {
  game_hash("#define PSX_OVERLAY_CODEGEN_HASH 0xABCD1234\n");
  const fs::path s = saves_ / "scph1001";
  put(s / "state_80010000_slot00.pst", state(0xABCD1234u), 1000);
  // At 3000 this is the newest valid state, so its BIOS folder and program decide what is listed,
  // even though its own build differs from the current one.
  put(s / "state_80010000_slot03.pst", state(0x11111111u), 3000);
  put(s / "state_80010000_disc2_slot11.pst", state(0xABCD1234u), 2000);
  put(s / "state_80010000_slot04.pst", state(0xABCD1234u), 2000);  // same time: path order
  put(s / "state_80020000_slot01.pst", state(0xABCD1234u), 500);   // another program
  // Same program address but another BIOS folder, so it counts as another program; with the
  // 80020000 state above that makes two.
  put(saves_ / "openbios" / "state_80010000_slot05.pst", state(0xABCD1234u), 100);  // the other BIOS
  // Never listed, never counted.
  put(s / "state_80010000_quick.pst", state(0xABCD1234u), 4000);
  // The refused files carry time 4000, later than every valid one. If one were accepted, it would
  // take first place and change the count.
  put(s / "state_80010000_mods_0123abcd_slot01.pst", state(0xABCD1234u), 4000);
  // A name without a disc part is reported as disc 0, but disc0 written out in the name is not
  // accepted.
  put(s / "state_80010000_disc0_slot01.pst", state(0xABCD1234u), 4000);
  // Slots run from 0 to 11 in file names and are shown as 1 to 12, so slot12 is one past the end.
  put(s / "state_80010000_slot12.pst", state(0xABCD1234u), 4000);
  put(s / "state_80010000_slot06.pst", {}, 4000);                       // empty
  put(s / "state_80010000_slot07.pst", bytes_of("XXSP0123"), 4000);     // no magic
  put(s / "state_80010000_slot08.pst", {'B', 'X', 'S', 'P', 1, 2}, 4000);  // short
  // Thumbnails: a good one, one with a wrong magic, one cut short.
  put(s / "state_80010000_slot03.thumb", thumb(128, 96, 128 * 96), 3000);
  // All 16 pixels are present, so the wrong magic is the only reason to refuse this one.
  std::vector<uint8_t> bad = thumb(4, 4, 16);
  bad[0] = 'X';
  put(s / "state_80010000_slot04.thumb", bad, 2000);
  // A 4 by 4 picture needs 16 pixels and this has 15. A bad thumbnail costs the entry only its
  // picture: the state is still listed, with an empty thumb_path.
  put(s / "state_80010000_slot00.thumb", thumb(4, 4, 15), 1000);

  LauncherStartStats st{};
  ASSERT_EQ(scan(&st), 4);
  EXPECT_EQ(st.build_hash_known, 1);
  EXPECT_EQ(st.states_of_other_programs, 2);
  EXPECT_EQ(st.states_dropped, 0);
  const struct {
    int slot, disc, build;
    const char* label;
    int64_t time;
  } want[] = {{3, 0, PSX_START_BUILD_OTHER, "Slot 4", 3000},
              {11, 2, PSX_START_BUILD_SAME, "Slot 12", 2000},
              {4, 0, PSX_START_BUILD_SAME, "Slot 5", 2000},
              {0, 0, PSX_START_BUILD_SAME, "Slot 1", 1000}};
  for (int i = 0; i < 4; ++i) {
    const LauncherStartEntry& e = entries_[i];
    EXPECT_EQ(e.kind, PSX_START_STATE) << i;
    EXPECT_EQ(e.slot, want[i].slot) << i;
    EXPECT_EQ(e.disc, want[i].disc) << i;
    EXPECT_EQ(e.build, want[i].build) << i;
    EXPECT_STREQ(e.label, want[i].label) << i;
    EXPECT_EQ(e.time, want[i].time) << i;
  }
  // "..._disc2_slot11.pst" sorts before "..._slot04.pst" byte-wise.
  EXPECT_NE(std::string(entries_[1].path).find("disc2_slot11"), std::string::npos);
  EXPECT_EQ(std::string(entries_[0].thumb_path), (s / "state_80010000_slot03.thumb").string());
  // The pixels start after the magic and two size words, 4 + 4 + 4 bytes.
  EXPECT_EQ(entries_[0].thumb_offset, 12u);
  EXPECT_EQ(entries_[0].thumb_width, 128u);
  EXPECT_EQ(entries_[0].thumb_height, 96u);
  EXPECT_STREQ(entries_[2].thumb_path, "");
  EXPECT_STREQ(entries_[3].thumb_path, "");
}

TEST_F(StartList, TwentyFourStatesAreKeptAndTheRestCounted) {
  // Twelve rounds write two states each and the first two rounds a third, 26 in all. The times are
  // 100 to 111, 200 to 211 and 50 to 51, so the cut at 24 falls just below 100.
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "state_80010000_slot%02d.pst", i);
    put(saves_ / "scph1001" / name, state(1), 100 + i);
    std::snprintf(name, sizeof name, "state_80010000_disc%d_slot%02d.pst", 1 + (i % 2), i);
    put(saves_ / "scph1001" / name, state(1), 200 + i);
    if (i < 2) {
      std::snprintf(name, sizeof name, "state_80010000_disc3_slot%02d.pst", i);
      put(saves_ / "scph1001" / name, state(1), 50 + i);
    }
  }
  LauncherStartStats st{};
  ASSERT_EQ(scan(&st), 24);
  EXPECT_EQ(st.states_dropped, 2);
  EXPECT_EQ(st.build_hash_known, 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(entries_[i].build, PSX_START_BUILD_UNCHECKED);
  EXPECT_EQ(entries_[0].time, 211);
  EXPECT_EQ(entries_[23].time, 100);  // the two oldest (disc 3) are the ones dropped
}

TEST_F(StartList, ReplayNamesFollowTheirPattern) {
  // The game part must not be empty or contain a hyphen, the date needs eight digits and the Z is
  // required. Of the optional suffixes, 2, 12 and 99 pass, while 0, 01, 100 and a bare hyphen
  // fail.
  const struct {
    const char* stem;
    int ok;
  } cases[] = {{"game_1-boot-20240101-120000Z", 1}, {"game_1-boot-20240101-120000Z-2", 1},
               {"game_1-boot-20240101-120000Z-12", 1}, {"game_1-boot-20240101-120000Z-99", 1},
               {"game_1-boot-20240101-120000Z-0", 0}, {"game_1-boot-20240101-120000Z-01", 0},
               {"game_1-boot-20240101-120000Z-100", 0}, {"-boot-20240101-120000Z", 0},
               {"game-1-boot-20240101-120000Z", 0}, {"game_1-boot-2024011-120000Z", 0},
               {"game_1-boot-20240101-120000", 0}, {"game_1-boot-20240101-120000Z-", 0}};
  for (const auto& c : cases) EXPECT_EQ(psx_start_parse_replay_name(c.stem), c.ok) << c.stem;
}

TEST_F(StartList, ReplaysFollowEveryRuleOfTheirFormat) {
  // No #define, a tab as the separator and no 0x: the word and a hex number are enough.
  game_hash("x PSX_OVERLAY_CODEGEN_HASH\t1a2b3c\n");
  const fs::path r = saves_ / "replays";
  // Adding 10 keeps the seconds at two digits, as the name pattern requires: n = 0 gives 120010
  // and n = 10 gives 120020.
  auto name = [](int n) { return "game_1-boot-20240101-1200" + std::to_string(10 + n) + "Z.psxrpl"; };
  auto with = [](std::vector<std::pair<uint32_t, std::vector<uint8_t>>> meta) {
    Replay rp;
    rp.meta = std::move(meta);
    return rp;
  };
  const std::vector<uint8_t> title = bytes_of("A long way home");
  Le th;
  th.u16(2).u16(1).u32(0xFF0000FFu).u32(0xFF00FF00u);
  // A missing or second start kind drops the file, and so do the unknown tags 0x399 and
  // 0x80000120, while 0x80000777 is passed over. A bad title costs only the label: 97 bytes or a
  // tab give a generic one. In the build text the key must match from the start of its line, so
  // xcodegen=99 is not taken for the hash.
  struct Case {
    const char* what;
    Replay rp;
    int listed;
  } cases[] = {
      {"power-on with title and thumbnail", with({{0x306u, {}}, {0x80000305u, title}, {0x80000304u, th.b}}), 1},
      {"no metadata", with({}), 0},
      {"two start kinds", with({{0x306u, {}}, {0x301u, {}}}), 0},
      {"an unknown required tag", with({{0x306u, {}}, {0x399u, {}}}), 0},
      {"an unknown known-range tag", with({{0x306u, {}}, {0x80000120u, {}}}), 0},
      {"an optional tag", with({{0x301u, {}}, {0x80000777u, {1, 2, 3}}}), 1},
      {"a title of 97 bytes", with({{0x301u, {}}, {0x80000305u, std::vector<uint8_t>(97, 'a')}}), 1},
      {"a title with a tab", with({{0x306u, {}}, {0x80000305u, bytes_of("a\tb")}}), 1},
      {"build text", with({{0x301u, {}}, {0x80000308u, bytes_of("xcodegen=99\ncodegen=1a2b3c\n")}}), 1},
      {"other build", with({{0x301u, {}}, {0x80000308u, bytes_of("codegen=1a2b\n")}}), 1},
  };
  int n = 0;
  for (auto& c : cases) {
    // Times rise with the table index, so the newest-first list shows the accepted cases in
    // reverse table order.
    put(r / name(n), c.rp.bytes(), 1000 + n);
    ++n;
  }
  Replay longer;
  longer.extra_bytes = 1;
  put(r / name(n), longer.bytes(), 5000);                // one byte more than promised
  // The contents are valid here and in the next file; only the name or the extension is wrong.
  put(r / "notareplay.psxrpl", Replay{}.bytes(), 6000);  // bad name
  put(r / "game_1-boot-20240101-120000Z.rpl", Replay{}.bytes(), 6000);

  LauncherStartStats st{};
  const int count = scan(&st);
  // Fatal on purpose, since the checks below index both tables up to entry 5.
  ASSERT_EQ(count, 6);
  // Newest first: the build-text cases, the titles, the optional tag, the first.
  const struct {
    const char* label;
    int build, power_on;
  } want[] = {{"Replay", PSX_START_BUILD_OTHER, 0},
              {"Replay", PSX_START_BUILD_SAME, 0},
              {"Replay from power-on", PSX_START_BUILD_UNCHECKED, 1},
              {"Replay", PSX_START_BUILD_UNCHECKED, 0},
              {"Replay", PSX_START_BUILD_UNCHECKED, 0},
              {"A long way home", PSX_START_BUILD_UNCHECKED, 1}};
  for (int i = 0; i < count; ++i) {
    const LauncherStartEntry& e = entries_[i];
    EXPECT_EQ(e.kind, PSX_START_REPLAY) << i;
    EXPECT_EQ(e.slot, -1) << i;
    EXPECT_EQ(e.frames, 2u) << i;
    EXPECT_STREQ(e.label, want[i].label) << i;
    EXPECT_EQ(e.build, want[i].build) << i;
    EXPECT_EQ(e.from_power_on, static_cast<uint32_t>(want[i].power_on)) << i;
  }
  // The thumbnail is read in place: 28 header + 8 start kind + 8 + 16 title
  // + 8 entry head + 4 size words.
  const LauncherStartEntry& first = entries_[5];
  EXPECT_STREQ(first.thumb_path, first.path);
  // The 16 is the 15-byte title plus one byte of padding, which brings the sum to 72.
  EXPECT_EQ(first.thumb_offset, 28u + 8u + 8u + 16u + 8u + 4u);
  EXPECT_EQ(first.thumb_width, 2u);
  EXPECT_EQ(first.thumb_height, 1u);
  std::ifstream f(first.path, std::ios::binary);
  f.seekg(first.thumb_offset);
  uint32_t px = 0;
  f.read(reinterpret_cast<char*>(&px), 4);
  // Reading the first pixel at that offset shows that it points past the size words and not at
  // them.
  EXPECT_EQ(px, 0xFF0000FFu);

  PsxReplayInfo info{};
  ASSERT_EQ(psx_start_read_replay(entries_[1].path, &info), 1);
  EXPECT_EQ(info.has_build_hash, 1);
  EXPECT_EQ(info.build_hash, 0x1A2B3Cu);
}

// A title of the longest kind (96 bytes) after a thumbnail: the reader keeps
// both whole (the zero after the title once landed on the thumbnail's
// offset), the label is cut to 95 bytes, and the same bytes read from
// memory give the same answer as from the file.
TEST_F(StartList, ALongestTitleKeepsTheThumbnailBeforeIt) {
  Le th;
  th.u16(1).u16(1).u32(0xFF0000FFu);
  Replay rp;
  rp.meta = {{0x306u, {}}, {0x80000304u, th.b}, {0x80000305u, std::vector<uint8_t>(96, 'T')}};
  const fs::path p = saves_ / "replays" / "game_1-boot-20240101-120000Z.psxrpl";
  const std::vector<uint8_t> bytes = rp.bytes();
  put(p, bytes, 1000);
  PsxReplayInfo info{};
  ASSERT_EQ(psx_start_read_replay(p.c_str(), &info), 1);
  EXPECT_EQ(std::string(info.title), std::string(96, 'T'));
  EXPECT_EQ(info.thumb_offset, 28u + 8u + 8u + 4u);  // header, start kind, entry head, size words
  EXPECT_EQ(info.thumb_width, 1u);
  EXPECT_EQ(info.thumb_height, 1u);
  PsxReplayInfo mem{};
  // The second argument is how many bytes are in memory, the third the length of the whole file;
  // here they are equal.
  ASSERT_EQ(psx_start_parse_replay(bytes.data(), bytes.size(), bytes.size(), &mem), 1);
  EXPECT_STREQ(mem.title, info.title);
  EXPECT_EQ(mem.thumb_offset, info.thumb_offset);
  EXPECT_EQ(mem.frames, info.frames);
  EXPECT_EQ(mem.from_power_on, 1);
  // The frame records are not needed in memory, but the file's length is.
  EXPECT_EQ(psx_start_parse_replay(bytes.data(), bytes.size() - 24, bytes.size(), &mem), 1);
  // The header promises 28 + 128 + 24 = 180 bytes, so a file length of 181 is refused.
  EXPECT_EQ(psx_start_parse_replay(bytes.data(), bytes.size(), bytes.size() + 1, &mem), 0);
  // 40 bytes hold the header and only 12 of the 128 metadata bytes.
  EXPECT_EQ(psx_start_parse_replay(bytes.data(), 40, bytes.size(), &mem), 0);  // metadata cut
  LauncherStartStats st{};
  ASSERT_EQ(scan(&st), 1);
  EXPECT_EQ(std::string(entries_[0].label), std::string(95, 'T'));
  EXPECT_EQ(entries_[0].thumb_offset, info.thumb_offset);
}

TEST_F(StartList, TheBuildHashNeedsAWordFollowedByANumber) {
  uint32_t h = 0;
  EXPECT_EQ(psx_start_codegen_hash(game_.c_str(), &h), 0);
  // The first line has a longer word that merely begins with the right one, and the second a
  // number that is too short. The search has to go on past both to the third line.
  std::ofstream(game_ / "overlay_codegen_hash.h") << "PSX_OVERLAY_CODEGEN_HASHX 12\nPSX_OVERLAY_CODEGEN_HASH 7\n"
                                                  << "#define PSX_OVERLAY_CODEGEN_HASH 0x42E1B82E\n";
  ASSERT_EQ(psx_start_codegen_hash(game_.c_str(), &h), 1);  // " 7" is too short
  EXPECT_EQ(h, 0x42E1B82Eu);
  // Both files exist now, and the value is read as hex even without 0x.
  game_hash("#define PSX_OVERLAY_CODEGEN_HASH 0BEEF\n");  // the toolchain's file comes first
  ASSERT_EQ(psx_start_codegen_hash(game_.c_str(), &h), 1);
  EXPECT_EQ(h, 0xBEEFu);
  EXPECT_EQ(psx_start_codegen_hash(nullptr, &h), 0);
}

// A program's folder without the generator's hash file: the running
// build's own hash marks the states (this build's, another's), and a hash
// file, when there is one, still comes first.
TEST_F(StartList, WithoutAHashFileTheProgramsOwnHashMarksItsStates) {
  const fs::path s = saves_ / "scph1001";
  // The different times fix the order: entry 0 has hash 5EED0001 and entry 1 has 0BAD0002.
  put(s / "state_80010000_slot00.pst", state(0x5EED0001u), 2000);
  put(s / "state_80010000_slot01.pst", state(0x0BAD0002u), 1000);
  const struct {
    const char* file;  // hash file text, or null for none
    // Zero means that the program has no hash of its own.
    uint32_t own;
    int known, first, second;
  } cases[] = {
      {nullptr, 0, 0, PSX_START_BUILD_UNCHECKED, PSX_START_BUILD_UNCHECKED},
      {nullptr, 0x5EED0001u, 1, PSX_START_BUILD_SAME, PSX_START_BUILD_OTHER},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x0BAD0002\n", 0x5EED0001u, 1, PSX_START_BUILD_OTHER,
       PSX_START_BUILD_SAME},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Removes any file left by an earlier case, so the result does not depend on the order of the
    // table.
    fs::remove(game_ / "overlay_toolchain" / "include" / "overlay_codegen_hash.h", ec);
    if (c.file) game_hash(c.file);
    psx_start_set_build_hash(c.own);
    LauncherStartStats st{};
    const int n = scan(&st);
    // Reset before the assertion, which may leave the test at once; a hash left set would make
    // builds known in later tests that expect none.
    psx_start_set_build_hash(0);
    ASSERT_EQ(n, 2) << c.own;
    EXPECT_EQ(st.build_hash_known, c.known) << c.own;
    EXPECT_EQ(entries_[0].build, c.first) << c.own << " " << (c.file != nullptr);
    EXPECT_EQ(entries_[1].build, c.second) << c.own << " " << (c.file != nullptr);
  }
}

TEST_F(StartList, TheHandOffSetsAndRemovesOnlyItsOwnVariables) {
  // Variables inherited from the shell would count as the player's own and upset the checks that
  // follow.
  unsetenv("PSX_LOAD_SLOT");
  unsetenv("PSX_REPLAY_FILE");
  const PsxStartChoice replay{PSX_START_REPLAY, -1, "/saves/replays/game_1-boot-20240101-120000Z.psxrpl"};
  psx_start_from_apply(&replay, 0);
  ASSERT_NE(std::getenv("PSX_REPLAY_FILE"), nullptr);
  EXPECT_STREQ(std::getenv("PSX_REPLAY_FILE"), replay.path);
  // The hand-off carries the slot number of the file name, 3, and not the 4 of its label.
  const PsxStartChoice slot3{PSX_START_STATE, 3, nullptr};
  psx_start_from_apply(&slot3, 0);
  EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "3");
  EXPECT_EQ(std::getenv("PSX_REPLAY_FILE"), nullptr);  // set by the earlier hand-off
  // A second argument of 1 takes the hand-off back. It works here without a choice and further
  // down with one.
  psx_start_from_apply(nullptr, 1);
  EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);

  // The player's own variable stays.
  setenv("PSX_REPLAY_FILE", "mine", 1);
  // The replay variable was set by a hand-off earlier, but that one was already removed. This
  // value came from elsewhere, so neither applying nor taking back may touch it.
  psx_start_from_apply(&slot3, 0);
  psx_start_from_apply(&slot3, 1);
  EXPECT_STREQ(std::getenv("PSX_REPLAY_FILE"), "mine");
  EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);
  unsetenv("PSX_REPLAY_FILE");

  PsxStartFromVars v;
  psx_start_from_vars(&slot3, 0, &v);
  EXPECT_STREQ(v.var[0].name, "PSX_LOAD_SLOT");
  EXPECT_STREQ(v.var[0].value, "3");
  EXPECT_STREQ(v.var[1].name, "PSX_REPLAY_FILE");
  // An empty value marks a variable that the choice does not use.
  EXPECT_STREQ(v.var[1].value, "");
  // A path too long for its field comes back empty and not cut short, since a cut path would name
  // a different file.
  const std::string long_path(600, 'a');
  const PsxStartChoice too_long{PSX_START_REPLAY, -1, long_path.c_str()};
  psx_start_from_vars(&too_long, 0, &v);
  EXPECT_STREQ(v.var[1].value, "");
  // Slot 0 is a valid slot, so the kind must decide: a power-on start gives an empty value and not
  // "0".
  const PsxStartChoice power_on{PSX_START_POWER_ON, 0, nullptr};
  psx_start_from_vars(&power_on, 0, &v);
  EXPECT_STREQ(v.var[0].value, "");
}

}  // namespace
