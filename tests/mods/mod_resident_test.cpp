// Resident asset packs over a tiny ISO9660 fixture disc: request checks, the
// pack built from the effective disc (stock digests, shared blobs, derived
// blobs), the cache file as an independent reader sees it, damaged files
// rebuilt, pruning, the queries, the event ring and the JSON documents.
// The registry and the ring live for the process, so every test uses its
// own title and measures counters and totals as differences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "core/memory.h"
#include "core_fixture.h"
#include "disc_image_builder.h"
#include "mod_resident_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_resident.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "platform/crypto.h"
#include "psx_cpu.h"
#include "psx_debug.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
// Has the form of a plan fingerprint, 64 lower-case hex digits. Setting it in the runtime state is
// enough to turn caching on, without a real commit.
const char* kPlan = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t values[128];
  // The returned number may be larger than the arrays, so the loop is bounded by both.
  const int n = psx_mod_counters_snapshot(names, values, nullptr, 128, nullptr);
  for (int i = 0; i < n && i < 128; ++i)
    if (std::strcmp(names[i], name) == 0) return values[i];
  // A counter that is not listed yet reads as 0, so a test can take its starting value before the
  // first event.
  return 0;
}

std::string hex(const uint8_t* p, size_t n, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The file's whole sectors: its bytes and zeros up to a multiple of 2048.
Bytes sectors_of(const Bytes& b) {
  Bytes s = b;
  // Rounds up to the next sector: 20 bytes become 2048, 3000 become 4096, and 6144 stay as they
  // are.
  s.resize((b.size() + 2047) / 2048 * 2048, 0);
  return s;
}

std::string sha_hex(const Bytes& b, bool upper = false) {
  uint8_t d[32];
  EXPECT_EQ(plat_sha256(b.data(), b.size(), d), 1);
  return hex(d, 32, upper);
}

uint32_t le32(const Bytes& b, size_t at) {
  // The top byte is cast before the shift, because shifting it as a signed int by 24 could reach
  // the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint64_t le64(const Bytes& b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The pack key as the cache names it: every deciding text with its zero.
std::string key_model(const std::string& plan, const PSXResidentSpec& pack_request) {
  // Computes the key without the code under test, so a change of the fields or their order there
  // shows up as a missing cache file here.
  std::string all;
  // The zero after each text keeps neighbours apart: ab with c and a with bc would otherwise give
  // the same bytes and the same key.
  auto text = [&](const std::string& t) { all += t, all += '\0'; };
  text("PSXRES01");
  text(plan);
  text(pack_request.title);
  text(pack_request.format);
  // Both numbers go in as one text, for example 0/0 for a request that leaves them unset.
  text(std::to_string(pack_request.require_stock) + "/" + std::to_string(pack_request.max_file_bytes));
  for (uint32_t i = 0; i < pack_request.file_count; ++i) {
    text(pack_request.files[i].path);
    text(std::to_string(pack_request.files[i].expected_size));
    // A missing digest adds an empty text, that is, just its zero, so the number of texts per file
    // stays three.
    text(pack_request.files[i].sha256 ? pack_request.files[i].sha256 : "");
  }
  uint8_t d[32];
  EXPECT_EQ(plat_sha256(all.data(), all.size(), d), 1);
  return hex(d, 32);
}

std::string status() {
  // The document lists the titles of all tests run so far in the process, hence the large buffer.
  std::vector<char> out(1 << 20);
  EXPECT_EQ(psx_resident_status_json(out.data(), static_cast<uint32_t>(out.size())), 1);
  return out.data();
}

// The status object of a title, as written.
std::string status_of(const std::string& title_json) {
  // The title is passed as JSON writes it, with its quotes and escapes. The object is cut at the
  // first closing brace, which works because it holds no nested object; a title that is not listed
  // gives an empty text.
  const std::string all = status();
  const size_t at = all.find("{\"title\":" + title_json + ",");
  if (at == std::string::npos) return "";
  return all.substr(at, all.find('}', at) - at + 1);
}

// Environment variables set for one test and restored after it.
class EnvVars {
 public:
  void set(const char* name, const char* value) {
    // Just the first call for a name saves the old value. A test that sets the same variable twice
    // would otherwise restore its own first value.
    if (!saved_.count(name)) {
      // The text is copied at once, since the pointer from getenv may no longer be valid after the
      // setenv below.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Runs when the fixture object is destroyed, also after a failed assertion, so a test needs no
  // restoring code of its own.
  ~EnvVars() {
    for (const auto& [name, old] : saved_)
      if (old.first)
        setenv(name.c_str(), old.second.c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  // The flag tells a variable that was not set from one that was set to an empty text; the first
  // is unset again and the second gets its empty value back.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Time stands still until a test adds to it, which makes the measured duration exact.
uint64_t g_fake_ns = 0;
uint64_t fake_clock() { return g_fake_ns; }

class Resident : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    files_ = discfix::standard_files();
    // Two files with equal content at different places on the disc, for the checks of shared
    // blobs. Their 3000 bytes do not fill their second sector, so the zero padding is covered too.
    Bytes twin(3000);
    for (size_t i = 0; i < twin.size(); ++i) twin[i] = static_cast<uint8_t>(i * 7 + 1);
    files_.push_back({"", "TWIN1.BIN", twin});
    files_.push_back({"", "TWIN2.BIN", twin});
    // The image with 2048 bytes per sector is kept, so a test can find a file's bytes at its LBA
    // times 2048.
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
    // Checked after both captures have ended, so a failed start does not leave the output streams
    // captured.
    ASSERT_TRUE(ok) << error;
    // The disc is put straight into the runtime state, in place of a commit. The values an earlier
    // test may have left there, the effective disc, the rejected plan and the disc's content, are
    // cleared with it.
    RuntimeMods& m = state();
    m.disc_path = root() / "disc" / "disc.cue";
    m.effective_disc_path.clear();
    m.disc_plan_rejected = false;
    clear_disc_content(m);
    // An empty fingerprint means that no plan is committed, so packs stay uncached until a test
    // sets one.
    m.plan.fingerprint.clear();
    // Keeps the pack files below the fixture's folder and away from the user's own data folder.
    env_.set("PSX_RESIDENT_CACHE", (root() / "cache").c_str());
  }
  void TearDown() override {
    // The state and the clock outlive the test, so both are put back before the next one starts.
    state().plan.fingerprint.clear();
    resident_set_clock(nullptr);
    ModsFolder::TearDown();
  }
  const Bytes& file(const std::string& name) const {
    for (const discfix::IsoFile& f : files_)
      if (f.name == name) return f.data;
    // A misspelt name ends the test here with the name as its message, where an empty result could
    // let a comparison pass.
    throw std::runtime_error(name);
  }
  PSXResidentSpec pack_request(const char* title, const std::vector<PSXResidentFileSpec>& files, const char* format = "fmt") {
    // The request points into this member and does not own its file list. The next call replaces
    // the list, so a request may be used only until then, and the digest texts in it must live as
    // long.
    files_spec_ = files;
    // The zeroed fields ask for nothing special: no stock requirement, no size limit set and no
    // derive callback.
    PSXResidentSpec s{};
    s.size = sizeof s;
    s.title = title;
    s.format = format;
    s.files = files_spec_.data();
    s.file_count = static_cast<uint32_t>(files_spec_.size());
    return s;
  }
  std::vector<discfix::IsoFile> files_;
  Bytes cooked_;
  std::vector<PSXResidentFileSpec> files_spec_;
  EnvVars env_;
};

TEST_F(Resident, RefusedRequestsCountAndTouchNoEntry) {
  struct Case {
    const char* what;
    void (*change)(PSXResidentSpec&, std::vector<PSXResidentFileSpec>&);
  } cases[] = {
      {"size 71", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.size = 71; }},
      {"title with a full stop", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.title = "Bad.T"; }},
      {"title with a colon", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.title = "Bad:T"; }},
      {"title with a backslash", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.title = "Bad\\T"; }},
      {"empty title", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.title = ""; }},
      {"format with a space", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.format = "f m"; }},
      {"null format", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.format = nullptr; }},
      {"no files", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.file_count = 0; }},
      {"require_stock 2", [](PSXResidentSpec& s, std::vector<PSXResidentFileSpec>&) { s.require_stock = 2; }},
      {"empty path", [](PSXResidentSpec&, std::vector<PSXResidentFileSpec>& f) { f[0].path = ""; }},
      {"sha256 of 63 digits", [](PSXResidentSpec&, std::vector<PSXResidentFileSpec>& f) {
         // The text is static because the request keeps just the pointer, which must stay valid
         // after this function has returned.
         static const std::string s63(63, 'a');
         f[0].sha256 = s63.c_str();
       }},
  };
  // The whole document is compared afterwards, so a refused request that added an entry or changed
  // one would be noticed.
  const std::string registry = status();
  for (const Case& c : cases) {
    // Every round begins with a valid request, so the one change made next is its one fault.
    PSXResidentSpec s = pack_request("Refused", {{"README.TXT", 0, nullptr}});
    c.change(s, files_spec_);
    const uint64_t before = counter("resident.invalid_spec");
    EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
    EXPECT_EQ(counter("resident.invalid_spec"), before + 1) << c.what;
  }
  const uint64_t before = counter("resident.invalid_spec");
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  EXPECT_EQ(counter("resident.invalid_spec"), before + 1);
  EXPECT_EQ(status(), registry);
  // The same request unchanged is accepted, so each case above failed on its
  // own fault.
  PSXResidentSpec good = pack_request("Refused", {{"README.TXT", 0, nullptr}});
  EXPECT_NE(psx_resident_prepare(&good), nullptr);
}

TEST_F(Resident, BuiltPackHoldsTheDiscFilesWithStockFlagsAndSharedBlobs) {
  // The digests cover whole sectors with their zero padding. A digest over the file's 20 bytes
  // alone would not match.
  const std::string readme_sha = sha_hex(sectors_of(file("README.TXT")));
  const std::string movie_upper = sha_hex(sectors_of(file("INTRO.STR")), true);
  const std::string twin_sha = sha_hex(sectors_of(file("TWIN1.BIN")));
  PSXResidentSpec s = pack_request("Built", {{"README.TXT", 0, readme_sha.c_str()},    // stock, any size
                                     {"MOVIE/INTRO.STR", 0, movie_upper.c_str()},  // upper case: never stock
                                     {"TWIN1.BIN", 3000, twin_sha.c_str()},     // stock, size matches
                                     {"TWIN2.BIN", 2999, twin_sha.c_str()},     // size differs: not stock
                                     {"SYSTEM.CNF", 0, nullptr}});              // no digest: not stock
  const uint64_t prepared = counter("resident.prepared");
  const PSXResidentPack* p = psx_resident_prepare(&s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(counter("resident.prepared"), prepared + 1);
  const char* names[] = {"README.TXT", "INTRO.STR", "TWIN1.BIN", "TWIN2.BIN", "SYSTEM.CNF"};
  // In the order of the request: a stock file needs a lower-case digest that matches and, where a
  // size is given, the matching size.
  const uint32_t stock[] = {1, 0, 1, 0, 0};
  ASSERT_EQ(psx_resident_file_count(p), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t size = 0, stored = 0;
    const uint8_t* data = psx_resident_file(p, i, &size, &stored);
    const Bytes want = sectors_of(file(names[i]));
    ASSERT_NE(data, nullptr);
    // The size is the file's own length and stored is the padded one, so TWIN1.BIN gives 3000 and
    // 4096.
    EXPECT_EQ(size, file(names[i]).size()) << names[i];
    ASSERT_EQ(stored, want.size()) << names[i];
    EXPECT_EQ(std::memcmp(data, want.data(), stored), 0) << names[i];
    const uint32_t lba = psx_resident_file_lba(p, i);
    // Ties the reported LBA to the disc image itself: the file's bytes must be found at that
    // sector.
    EXPECT_EQ(std::memcmp(&cooked_[lba * 2048ull], file(names[i]).data(), size), 0) << names[i];
    EXPECT_EQ(psx_resident_file_stock(p, i), stock[i]) << names[i];
  }
  // INTRO.STR, TWIN2.BIN and SYSTEM.CNF are counted; the last has no digest, and a file that
  // cannot be shown to be stock counts as modified.
  EXPECT_EQ(psx_resident_modified_files(p), 3u);
  // The twins are one blob; every offset is 16-byte aligned.
  EXPECT_EQ(p->files[2].blob, p->files[3].blob);
  // Five files give four blobs, because the twins are equal. Sharing does not depend on the stock
  // flag, which differs between the two.
  EXPECT_EQ(p->blobs.size(), 4u);
  for (const PSXResidentPack::Blob& b : p->blobs) EXPECT_EQ(b.offset % 16, 0u);
  // The total ends with the last blob's data; the alignment adds room between blobs and none after
  // them.
  EXPECT_EQ(p->total, p->blobs.back().offset + p->blobs.back().size);
  // No plan is committed: nothing is cached and no path is named.
  const std::string st = status_of("\"Built\"");
  EXPECT_NE(st.find("\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\""), std::string::npos)
      << st;
  EXPECT_FALSE(fs::exists(root() / "cache"));
}

TEST_F(Resident, FailedPreparationsNameThePathAndTheReason) {
  // The right digest in capital letters is a certain mismatch, because the comparison is made with
  // lower-case digits.
  const std::string upper = sha_hex(sectors_of(file("README.TXT")), true);
  struct Case {
    const char* title;
    std::vector<PSXResidentFileSpec> files;
    uint32_t max_bytes;
    std::string error;
  } cases[] = {
      {"FailStock", {{"SYSTEM.CNF", 0, nullptr}, {"README.TXT", 0, upper.c_str()}}, 0,
       "README.TXT: differs from the original disc"},
      {"FailMissing", {{"GONE.BIN", 0, nullptr}}, 0, "GONE.BIN: not found on the disc"},
      {"FailLarge", {{"README.TXT", 0, nullptr}}, 5, "README.TXT: unsupported size 20"},
  };
  for (const Case& c : cases) {
    // In the first case SYSTEM.CNF comes first and has no digest, yet the error names README.TXT.
    // So require_stock refuses a file whose given digest differs and lets one without a digest
    // pass.
    PSXResidentSpec s = pack_request(c.title, c.files);
    s.require_stock = 1;
    // The limit of 5 is below the 20 bytes of README.TXT, while 0 in the other cases does not
    // refuse a file for its size.
    s.max_file_bytes = c.max_bytes;
    const uint64_t failed = counter("resident.prepare_failed");
    EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.title;
    EXPECT_EQ(counter("resident.prepare_failed"), failed + 1) << c.title;
    const std::string st = status_of("\"" + std::string(c.title) + "\"");
    EXPECT_NE(st.find("\"state\":\"failed\",\"error\":\"" + c.error + "\""), std::string::npos) << st;
    // The failed title is listed, but none of the files read before the failure are counted.
    EXPECT_NE(st.find("\"files\":0,"), std::string::npos) << st;
  }
}

// Derive callbacks of the tests: each emits what its name says.
int derive_sums(PSXResidentSink* sink, uint32_t j, const uint8_t* data, uint32_t size, int, void*) {
  // A return of 0 makes the preparation fail, so each check in this callback shows up as a null
  // pack in the test.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += data[i];
  // The fourth byte carries the file's index, so the tags of the two files differ and a mixed-up
  // record would be seen.
  const uint8_t tag[16] = {'s', 'u', 'm', static_cast<uint8_t>(j)};
  if (!psx_resident_emit(sink, j, 7, tag, &sum, sizeof sum)) return 0;
  // The same four bytes for every file: stored once.
  const uint32_t same = 0xC0FFEE;
  if (!psx_resident_emit(sink, j, -1, nullptr, &same, sizeof same)) return 0;
  // Refused: a file past the count, or bytes without data.
  if (psx_resident_emit(sink, 2, 0, nullptr, &same, 4) || psx_resident_emit(sink, j, 0, nullptr, nullptr, 4) ||
      psx_resident_emit(nullptr, j, 0, nullptr, &same, 4))
    return 0;
  // A length of 0 is accepted without data; a null pointer is refused just when bytes are claimed.
  return psx_resident_emit(sink, j, 3, nullptr, nullptr, 0);
}
int derive_other_file(PSXResidentSink* sink, uint32_t j, const uint8_t*, uint32_t, int, void*) {
  const uint8_t b = 1;
  // For the first file this names index 1, which exists in the request. It is refused because it
  // is not the file being derived.
  return psx_resident_emit(sink, j + 1, 0, nullptr, &b, 1);
}
// Accepts the first file and refuses the second, so the error must name the second one.
int derive_refuses(PSXResidentSink*, uint32_t j, const uint8_t*, uint32_t, int, void*) { return j == 0; }

TEST_F(Resident, DerivedBlobsAreKeptPerFileAndCheckedForTheirFile) {
  PSXResidentSpec s = pack_request("Derived", {{"README.TXT", 0, nullptr}, {"MOVIE/INTRO.STR", 0, nullptr}});
  s.derive = derive_sums;
  const PSXResidentPack* p = psx_resident_prepare(&s);
  ASSERT_NE(p, nullptr);
  // Three accepted emits for each of two files; the refused ones leave no record.
  ASSERT_EQ(psx_resident_derived_count(p), 6u);
  const char* names[] = {"README.TXT", "INTRO.STR"};
  for (uint32_t j = 0; j < 2; ++j) {
    uint32_t want = 0;
    for (uint8_t b : sectors_of(file(names[j]))) want += b;
    // Starting values that differ from the expected ones, so an output that is not written would
    // be noticed.
    uint32_t f = 9, size = 9;
    int32_t kind = 0;
    uint8_t tag[16];
    // The records keep the order of files and emits: file j has its sum at 3j, the shared bytes at
    // 3j+1 and the empty blob at 3j+2.
    const uint8_t* d = psx_resident_derived(p, 3 * j, &f, &kind, tag, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(f, j);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(size, 4u);
    uint32_t got = 0;
    std::memcpy(&got, d, 4);
    EXPECT_EQ(got, want) << names[j];
    const uint8_t want_tag[16] = {'s', 'u', 'm', static_cast<uint8_t>(j)};
    EXPECT_EQ(std::memcmp(tag, want_tag, 16), 0);
    // A null tag is 16 zeros; an empty blob still has an address.
    const uint8_t zeros[16] = {};
    EXPECT_NE(psx_resident_derived(p, 3 * j + 1, nullptr, &kind, tag, nullptr), nullptr);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(std::memcmp(tag, zeros, 16), 0);
    EXPECT_NE(psx_resident_derived(p, 3 * j + 2, nullptr, nullptr, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  // The 0xC0FFEE blob and the empty one are shared by both files.
  EXPECT_EQ(p->derived[1].blob, p->derived[4].blob);
  EXPECT_EQ(p->derived[2].blob, p->derived[5].blob);
  // Two blobs for the files, one sum for each, the shared four bytes and the empty blob make six.
  EXPECT_EQ(p->blobs.size(), 2u + 4u);
  uint32_t untouched = 77;
  // Six records end at index 5, so 6 gives null and leaves the output as it was.
  EXPECT_EQ(psx_resident_derived(p, 6, &untouched, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(untouched, 77u);

  struct Case {
    const char* title;
    PSXResidentDeriveFn derive;
    std::string error;
  } cases[] = {{"DeriveOther", derive_other_file, "README.TXT: derived blob names another file"},
               {"DeriveRefuses", derive_refuses, "MOVIE/INTRO.STR: derive failed"}};
  for (const Case& c : cases) {
    PSXResidentSpec bad = pack_request(c.title, {{"README.TXT", 0, nullptr}, {"MOVIE/INTRO.STR", 0, nullptr}});
    bad.derive = c.derive;
    EXPECT_EQ(psx_resident_prepare(&bad), nullptr) << c.title;
    EXPECT_NE(status_of("\"" + std::string(c.title) + "\"").find("\"error\":\"" + c.error + "\""), std::string::npos)
        << status_of("\"" + std::string(c.title) + "\"");
  }
}

// An independent reading of a cache file: the layout, the table digest
// and every blob's digest.
struct CacheFile {
  // The flags start as false, so a file whose reading stops early fails the checks made on it.
  uint32_t files = 0, derived = 0, blobs = 0;
  std::string key;
  uint64_t payload = 0;
  bool table_digest_ok = false;
  bool blob_digests_ok = false;
  bool size_ok = false;
};

// The file has a 64-byte header, the file, derived and blob tables, a 32-byte digest and then the
// payload. With three files, no derived records and two blobs the tables take 60 + 96 = 156 bytes
// and the payload starts at 252.
CacheFile read_cache(const Bytes& b) {
  CacheFile c;
  if (b.size() < 64 || std::memcmp(b.data(), "PSXRES01", 8) != 0 || le32(b, 8) != 1) return c;
  c.files = le32(b, 12);
  c.derived = le32(b, 16);
  c.blobs = le32(b, 20);
  c.key = hex(&b[24], 32);
  c.payload = le64(b, 56);
  const size_t t = 20ull * c.files + 28ull * c.derived + 48ull * c.blobs;
  c.size_ok = b.size() == 96 + t + c.payload;
  // Stops here on a wrong length, since the offsets used below could then point past the end of
  // the data.
  if (!c.size_ok) return c;
  uint8_t d[32];
  // This digest covers the header and the tables. The payload is covered by the blobs' own
  // digests, which lie in the digested tables.
  plat_sha256(b.data(), 64 + t, d);
  c.table_digest_ok = std::memcmp(d, &b[64 + t], 32) == 0;
  const size_t blob_table = 64 + 20ull * c.files + 28ull * c.derived;
  const size_t payload = 96 + t;
  c.blob_digests_ok = true;
  for (uint32_t i = 0; i < c.blobs; ++i) {
    // A blob record holds its offset from the start of the payload in 8 bytes, its size in 4, 4
    // zero bytes and the digest in 32.
    const size_t r = blob_table + 48ull * i;
    plat_sha256(&b[payload + le64(b, r)], le32(b, r + 8), d);
    c.blob_digests_ok = c.blob_digests_ok && std::memcmp(d, &b[r + 16], 32) == 0 && le32(b, r + 12) == 0;
  }
  return c;
}

TEST_F(Resident, CachedPackIsPublishedThenVerifiedOnTheNextPreparation) {
  // The fingerprint is what makes this preparation write a file, unlike the one in the test of the
  // built pack.
  state().plan.fingerprint = kPlan;
  PSXResidentSpec s = pack_request("Cached", {{"README.TXT", 0, nullptr}, {"TWIN1.BIN", 0, nullptr},
                                      {"TWIN2.BIN", 0, nullptr}});
  const std::string key = key_model(kPlan, s);
  // The name carries the first 32 digits of the key; the full 32 bytes are in the header, where
  // they are compared on loading.
  const fs::path file = root() / "cache" / "Cached" / ("fmt-" + key.substr(0, 32) + ".pack");
  const PSXResidentPack* built = psx_resident_prepare(&s);
  ASSERT_NE(built, nullptr);
  // A pack that was just built keeps its blobs one by one, while one loaded from a file does not;
  // the tests use this flag to tell the two apart.
  EXPECT_TRUE(built->separate);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(status_of("\"Cached\"").find("\"state\":\"prepared\",\"error\":\"\",\"path\":\"" + file.string() + "\""),
            std::string::npos)
      << status_of("\"Cached\"");
  const CacheFile c = read_cache(read_all(file));
  EXPECT_EQ(c.files, 3u);
  EXPECT_EQ(c.derived, 0u);
  EXPECT_EQ(c.blobs, 2u);  // the twins share one
  EXPECT_EQ(c.key, key);
  EXPECT_EQ(c.payload, 2048u + 4096u);  // 2048 aligned to 16 already
  EXPECT_TRUE(c.size_ok);
  EXPECT_TRUE(c.table_digest_ok);
  EXPECT_TRUE(c.blob_digests_ok);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);

  const uint64_t verified = counter("resident.verified");
  const PSXResidentPack* loaded = psx_resident_prepare(&s);
  // The same request and plan find the file written above, which is checked and used in place of
  // the disc's files.
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->separate);
  EXPECT_EQ(counter("resident.verified"), verified + 1);
  EXPECT_NE(status_of("\"Cached\"").find("\"state\":\"verified\""), std::string::npos);
  const char* names[] = {"README.TXT", "TWIN1.BIN", "TWIN2.BIN"};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t stored = 0;
    const uint8_t* d = psx_resident_file(loaded, i, nullptr, &stored);
    const Bytes want = sectors_of(this->file(names[i]));
    ASSERT_EQ(stored, want.size());
    EXPECT_EQ(std::memcmp(d, want.data(), stored), 0) << names[i];
  }
  // Another plan is another key and another file.
  state().plan.fingerprint = std::string(64, 'e');
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  EXPECT_NE(status_of("\"Cached\"").find("\"state\":\"prepared\""), std::string::npos);
  EXPECT_TRUE(fs::exists(root() / "cache" / "Cached" /
                         ("fmt-" + key_model(std::string(64, 'e'), s).substr(0, 32) + ".pack")));
}

TEST_F(Resident, DamagedCacheFilesAreRejectedAndRebuilt) {
  state().plan.fingerprint = kPlan;
  PSXResidentSpec s = pack_request("Damaged", {{"README.TXT", 0, nullptr}, {"MOVIE/INTRO.STR", 0, nullptr}});
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  const fs::path file = root() / "cache" / "Damaged" / ("fmt-" + key_model(kPlan, s).substr(0, 32) + ".pack");
  const Bytes good = read_all(file);
  ASSERT_TRUE(read_cache(good).blob_digests_ok);
  // Two files and two blobs: 96 + 40 + 96 = 232 is where the payload starts, so the last case
  // changes byte 332 of the file, inside the blob of README.TXT.
  const size_t payload = 96 + 20 * 2 + 48 * 2;
  struct Case {
    const char* what;
    void (*damage)(Bytes&, size_t payload);
  } cases[] = {
      {"63 bytes", [](Bytes& b, size_t) { b.resize(63); }},
      {"one byte short", [](Bytes& b, size_t) { b.pop_back(); }},
      {"wrong magic", [](Bytes& b, size_t) { b[7] = '2'; }},
      {"version 2", [](Bytes& b, size_t) { b[8] = 2; }},
      {"last key byte", [](Bytes& b, size_t) { b[55] ^= 1; }},
      {"a record byte", [](Bytes& b, size_t) { b[64] ^= 1; }},
      {"a payload byte", [](Bytes& b, size_t p) { b[p + 100] ^= 0x40; }},
  };
  for (const Case& c : cases) {
    // Each case starts from the undamaged bytes, so the faults do not add up.
    Bytes bad = good;
    c.damage(bad, payload);
    discfix::write_file(file, bad);
    const uint64_t rejected = counter("resident.cache_rejected");
    // A damaged cache file does not make the preparation fail; it costs a rebuild from the disc
    // and one count.
    const PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_TRUE(p->separate) << c.what;  // built again, not loaded
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1) << c.what;
    EXPECT_NE(status_of("\"Damaged\"").find("\"state\":\"prepared\""), std::string::npos) << c.what;
    // The new file equals the first one byte for byte, so nothing in it depends on the time or the
    // process that wrote it.
    EXPECT_EQ(read_all(file), good) << c.what;  // published again over the bad one
  }
  // Without a file there is nothing to reject.
  fs::remove(file);
  const uint64_t rejected = counter("resident.cache_rejected");
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  EXPECT_EQ(counter("resident.cache_rejected"), rejected);
}

TEST_F(Resident, AFileWhoseExtentMovedIsNotServedFromTheCache) {
  state().plan.fingerprint = kPlan;
  PSXResidentSpec s = pack_request("Moved", {{"README.TXT", 0, nullptr}});
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  // The same key, but the pack's record claims another LBA: table digest
  // made valid again, so only the extent check can refuse it.
  const fs::path file = root() / "cache" / "Moved" / ("fmt-" + key_model(kPlan, s).substr(0, 32) + ".pack");
  ResidentDigest key;
  const std::string k = key_model(kPlan, s);
  // Turns the hex text back into the 32 key bytes, two digits at a time, in the form the loader
  // expects.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoi(k.substr(2 * i, 2), nullptr, 16));
  std::unique_ptr<PSXResidentPack> pack = resident_load(file, key, 1);
  ASSERT_NE(pack, nullptr);
  pack->files[0].lba += 1;
  // Publishing computes the table digest anew, so the file is sound in itself and carries the key
  // that the request will look for.
  resident_publish(file, *pack, key);
  const uint64_t rejected = counter("resident.cache_rejected");
  const PSXResidentPack* p = psx_resident_prepare(&s);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->separate);
  EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
  // The variable pack is the altered copy, one sector too high, so the rebuilt pack must have its
  // LBA less one, the true place on the disc.
  EXPECT_EQ(psx_resident_file_lba(p, 0), pack->files[0].lba - 1);
}

TEST_F(Resident, FileRecordsMustHoldWholeSectorsOfTheirSize) {
  struct Case {
    uint32_t stored, size;
    bool accepted;
  } cases[] = {{2048, 1, true}, {2048, 2048, true}, {4096, 2048, false}, {2048, 0, false}, {2048, 2049, false}};
  ResidentDigest key{};
  key[31] = 9;
  const fs::path file = root() / "cache" / "records.pack";
  for (const Case& c : cases) {
    PSXResidentPack pack;
    // The pack is made by hand with one blob of the tested length, so sizes can be combined that a
    // build from a disc would not give.
    pack.blob_data.push_back(std::vector<uint8_t>(c.stored, 0x5A));
    PSXResidentPack::Blob b;
    b.size = c.stored;
    // The digest has to be right, or the loader would refuse the file for its blob and not for the
    // record under test.
    const ResidentDigest d = resident_sha(pack.blob_data[0].data(), c.stored);
    std::memcpy(b.sha256, d.data(), 32);
    pack.blobs.push_back(b);
    pack.total = c.stored;
    // The values are the LBA, the size, the stored size, the stock flag and the blob's index. With
    // 2048 stored, sizes from 1 to 2048 fit; 4096 for a size of 2048 has a sector too many.
    pack.files.push_back({30, c.size, c.stored, 0, 0});
    resident_publish(file, pack, key);
    std::unique_ptr<PSXResidentPack> back = resident_load(file, key, 1);
    EXPECT_EQ(back != nullptr, c.accepted) << c.stored << "/" << c.size;
    if (!back) continue;
    EXPECT_EQ(back->files[0].lba, 30u);
    // The modified count is not set in the hand-made pack; loading works it out from the stock
    // flags, here one file that is not stock.
    EXPECT_EQ(back->modified, 1u);
    EXPECT_EQ(back->bytes, pack.blob_data[0]);
    // The expected file count and the key are checked too.
    EXPECT_EQ(resident_load(file, key, 2), nullptr);
    ResidentDigest other = key;
    other[31] ^= 1;
    EXPECT_EQ(resident_load(file, other, 1), nullptr);
  }
}

TEST_F(Resident, PruningKeepsTheNewestPacksOfExactlyTheFormat) {
  const fs::path dir = root() / "cache" / "Prune";
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  auto put = [&](const std::string& name, int hours_old) {
    discfix::write_text(dir / name, "x");
    // The age is written into the file time, because all the files are created within moments of
    // each other and pruning goes by that time.
    fs::last_write_time(dir / name, now - std::chrono::hours(hours_old));
  };
  const std::string h = "0123456789abcdef0123456789abcdef";
  // Gives 31 equal digits and a 0, a valid name of 32 hex digits.
  auto pack = [&](char c) { return "fmt-" + std::string(31, c) + "0.pack"; };
  // The ages do not follow the letters or the order of creation. Sorted from newest they are a, c,
  // e, d and b, so keeping three removes d and b.
  put(pack('a'), 1);
  put(pack('b'), 5);
  put(pack('c'), 2);
  put(pack('d'), 4);
  put(pack('e'), 3);
  put("fmt-" + h + ".pack", 100);            // the current pack: never touched
  put("fmt-x-" + h + ".pack", 200);          // another format that begins "fmt-"
  put("fmt-" + h.substr(0, 31) + "A.pack", 200);  // not lower-case hex
  put("fmt-" + h + "0.pack", 200);           // 33 digits
  put("other-" + h + ".pack", 200);
  // The number after .pack is the writing process. 99999999 is above the highest process number
  // Linux gives out, so no running process can have it.
  put("fmt-" + std::string(32, 'b') + ".pack.99999999.1f2e.tmp", 200);  // its writer is gone
  // On Linux the link /proc/self leads to the number of the process that reads it.
  const std::string own = "fmt-" + std::string(32, 'b') + ".pack." +
                          fs::read_symlink("/proc/self").string() + ".1f2e.tmp";
  put(own, 200);                              // this process may be writing it
  // The current pack is kept in addition to the three, so four packs of this format remain even
  // though it is older than the two removed.
  resident_prune(dir / ("fmt-" + h + ".pack"), "fmt", 3);
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {pack('a'), pack('c'), pack('e'), "fmt-" + h + ".pack", "fmt-x-" + h + ".pack",
                                   "fmt-" + h.substr(0, 31) + "A.pack", "fmt-" + h + "0.pack",
                                   "other-" + h + ".pack", own};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

TEST_F(Resident, WithoutACacheFolderThePackStaysInMemory) {
  state().plan.fingerprint = kPlan;
  // With all four variables gone there is no folder to choose; env_ brings them back after the
  // test.
  for (const char* v : {"PSX_RESIDENT_CACHE", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) env_.set(v, nullptr);
  PSXResidentSpec s = pack_request("NoFolder", {{"README.TXT", 0, nullptr}});
  const uint64_t failed = counter("resident.cache_write_failed");
  // A missing cache folder is not a failure of the preparation: the pack is returned and just the
  // write is counted as failed.
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
  EXPECT_NE(status_of("\"NoFolder\"").find(
                "\"state\":\"prepared (memory only: no cache directory)\",\"error\":\"\",\"path\":\"\""),
            std::string::npos)
      << status_of("\"NoFolder\"");
  // The local application-data folder is the next choice.
  env_.set("LOCALAPPDATA", (root() / "local").c_str());
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  // Below this folder the path has an extra part after the title, which the folder from
  // PSX_RESIDENT_CACHE does not have.
  EXPECT_TRUE(fs::exists(root() / "local" / "NoFolder" / "seamless" /
                         ("fmt-" + key_model(kPlan, s).substr(0, 32) + ".pack")));
  // A cache root that is a file: the folder cannot be made.
  env_.set("PSX_RESIDENT_CACHE", (root() / "disc" / "disc.cue").c_str());
  // LOCALAPPDATA still names a usable folder, but PSX_RESIDENT_CACHE comes first and there is no
  // falling back when its folder cannot be made.
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  EXPECT_NE(status_of("\"NoFolder\"").find("\"state\":\"prepared (memory only: "), std::string::npos);
  // The first and the third preparation failed to write; the second one wrote its file and adds
  // nothing.
  EXPECT_EQ(counter("resident.cache_write_failed"), failed + 2);
}

TEST_F(Resident, AFailedPreparationKeepsTheEarlierPackServing) {
  PSXResidentSpec s = pack_request("Again", {{"README.TXT", 0, nullptr}});
  const PSXResidentPack* first = psx_resident_prepare(&s);
  ASSERT_NE(first, nullptr);
  uint32_t size = 0;
  // This pointer is held across the failed preparation, as a mod would hold it.
  const uint8_t* data = psx_resident_file(first, 0, &size, nullptr);
  // Calling pack_request() again replaces the file list behind s, so s is not used from here on.
  PSXResidentSpec bad = pack_request("Again", {{"GONE.BIN", 0, nullptr}});
  EXPECT_EQ(psx_resident_prepare(&bad), nullptr);
  // The entry reports the last attempt, so its state is failed while the earlier pack can still be
  // read.
  EXPECT_NE(status_of("\"Again\"").find("\"state\":\"failed\",\"error\":\"GONE.BIN: not found on the disc\""),
            std::string::npos);
  // Still the first pack's bytes (under ASan a freed pack would fault here).
  EXPECT_EQ(std::memcmp(data, file("README.TXT").data(), size), 0);
  EXPECT_EQ(psx_resident_file_count(first), 1u);
  PSXResidentSpec other = pack_request("Again", {{"MOVIE/INTRO.STR", 0, nullptr}});
  const PSXResidentPack* second = psx_resident_prepare(&other);
  ASSERT_NE(second, nullptr);
  uint32_t stored = 0;
  EXPECT_EQ(std::memcmp(psx_resident_file(second, 0, nullptr, &stored), sectors_of(file("INTRO.STR")).data(), 3 * 2048),
            0);
}

TEST_F(Resident, StatusEscapesTextsAndGivesTheDurationInTenths) {
  resident_set_clock(fake_clock);
  g_fake_ns = 0;
  // The derive callback moves the clock: 1.25 ms pass during the build.
  PSXResidentSpec s = pack_request("q\"t\x1f\xc3\xa9", {{"README.TXT", 0, nullptr}}, "esc");
  s.derive = [](PSXResidentSink*, uint32_t, const uint8_t*, uint32_t, int, void*) {
    // There is one file, so the callback runs once and 1250000 ns pass. The document gives them as
    // 1.2 ms.
    g_fake_ns += 1250000;
    return 1;
  };
  ASSERT_NE(psx_resident_prepare(&s), nullptr);
  const std::string st = status_of("\"q\\\"t\\u001f\xc3\xa9\"");
  EXPECT_NE(st.find("\"format\":\"esc\""), std::string::npos) << status();
  EXPECT_NE(st.find("\"files\":1,\"modified\":1,\"derived\":0,\"blobs\":1,\"bytes\":2048,\"ms\":1.2}"),
            std::string::npos)
      << st;
  // A buffer one byte short of the document and its zero is refused.
  const std::string all = status();
  std::vector<char> out(all.size() + 1);
  // The length passed has room for the text but not for its zero; the next line adds that one byte
  // and succeeds.
  EXPECT_EQ(psx_resident_status_json(out.data(), static_cast<uint32_t>(all.size())), 0);
  EXPECT_EQ(psx_resident_status_json(out.data(), static_cast<uint32_t>(out.size())), 1);
  EXPECT_EQ(std::string(out.data()), all);
  EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);
}

// A pack made by hand: files at LBAs 200 and 100 (in that order), ten
// sectors each, every byte its sector number.
PSXResidentPack two_files() {
  PSXResidentPack p;
  // The files are added with the higher LBA first, so a search that relied on the order of the
  // request would fail.
  for (uint32_t lba : {200u, 100u}) {
    std::vector<uint8_t> b(10 * 2048);
    // The highest sector is 209, so its number fits in one byte and a wrong sector shows in the
    // first byte read.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(lba + i / 2048);
    p.blob_data.push_back(b);
    PSXResidentPack::Blob blob;
    blob.offset = p.total;
    blob.size = 10 * 2048;
    p.blobs.push_back(blob);
    p.total += blob.size;
    p.files.push_back({lba, 10 * 2048, 10 * 2048, 1, static_cast<uint32_t>(p.files.size())});
  }
  // The search by LBA uses this index, so it is built after all the files are in place.
  resident_index_lba(p);
  return p;
}

TEST(ResidentQuery, FindLbaTriesOnlyTheLastFileStartingAtOrBefore) {
  const PSXResidentPack p = two_files();
  struct Case {
    uint32_t lba, bytes;
    int file;         // -1: not found
    uint8_t first;    // the first byte found: the sector's number
  } cases[] = {
      {105, 2048, 1, 105}, {100, 20480, 1, 100}, {109, 2048, 1, 109}, {109, 2049, -1, 0},
      {150, 1, -1, 0},     {99, 1, -1, 0},       {200, 20480, 0, 200}, {209, 2048, 0, 209},
      {210, 0, 0, 0},      {211, 0, -1, 0},
  };
  for (const Case& c : cases) {
    uint32_t file = 77;
    // At 109 one sector of the file is left, so 2048 bytes are found and 2049 are not. LBA 150
    // leads to the file at 100, which ends before it, and 99 has no file before it.
    const uint8_t* d = psx_resident_find_lba(&p, c.lba, c.bytes, &file);
    EXPECT_EQ(d != nullptr, c.file >= 0) << c.lba << "+" << c.bytes;
    // When nothing is found the output keeps its 77; a caller must go by the returned pointer.
    EXPECT_EQ(file, c.file >= 0 ? static_cast<uint32_t>(c.file) : 77u) << c.lba;
    // Zero bytes at 210, the end of the file, are accepted, but there is no byte there to compare.
    if (d && c.bytes) {
      EXPECT_EQ(*d, c.first) << c.lba;
    }
  }
  uint32_t size = 5, stored = 5;
  EXPECT_EQ(psx_resident_find_lba(nullptr, 105, 1, &size), nullptr);
  EXPECT_EQ(psx_resident_file(&p, 2, &size, &stored), nullptr);
  EXPECT_EQ(psx_resident_file(nullptr, 0, &size, &stored), nullptr);
  // Neither refused call may write to its outputs.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(stored, 5u);
  EXPECT_EQ(psx_resident_file_lba(&p, 2), 0u);
  EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
  EXPECT_EQ(psx_resident_derived_count(nullptr), 0u);
  EXPECT_EQ(psx_resident_modified_files(&p), 0u);
}

std::string events(uint64_t lo, uint64_t hi, uint32_t max) {
  std::vector<char> out(1 << 22);
  EXPECT_EQ(psx_resident_events_json(out.data(), static_cast<uint32_t>(out.size()), lo, hi, max), 1);
  return out.data();
}

TEST(ResidentEvents, TheRingKeepsTheNewest8192AndTheDocumentSelects) {
  // With a maximum of 0 the document still gives the total. Nine characters lead up to the number,
  // and the conversion stops at the comma after it.
  const uint64_t base = std::stoull(events(0, ~0ull, 0).substr(9));
  // The frame counter belongs to the whole process, so it is kept here and put back at the end.
  const uint64_t frame0 = s_frame_count;
  s_frame_count = 1000000;
  char op[40];
  // Three more records than the ring holds, so its oldest places are written a second time.
  for (uint32_t i = 0; i < 8195; ++i) {
    std::snprintf(op, sizeof op, "read-%u", i);
    // Every record gets a frame of its own, far from the small numbers, so frame ranges can pick
    // out single records.
    s_frame_count = 1000000 + i;
    EXPECT_EQ(psx_resident_record(op, static_cast<int32_t>(i) - 1, i, 2048, i & 1), i & 1);
  }
  // The text buffer was reused for each record and is now overwritten; the names found below show
  // that the ring keeps copies.
  std::strcpy(op, "overwritten");
  const uint64_t total = base + 8195;
  // The newest 4096 of 8195 begin at record 4099, which has the frame 1004099; the record before
  // it must be absent.
  std::string doc = events(0, ~0ull, 4096);
  EXPECT_EQ(doc.rfind("{\"total\":" + std::to_string(total) + ",\"capacity\":8192,\"entries\":[{\"seq\":" +
                          std::to_string(total - 4096) + ",\"frame\":1004099,",
                      0),
            0u)
      << doc.substr(0, 200);
  EXPECT_NE(doc.find("\"op\":\"read-8194\",\"file\":8193,\"lba\":8194,\"bytes\":2048,\"served\":0}]}"),
            std::string::npos);
  EXPECT_EQ(doc.find("\"op\":\"read-4098\""), std::string::npos);
  // The newest one alone; a frame range; a range with nothing in it.
  EXPECT_NE(events(0, ~0ull, 1).find("\"entries\":[{\"seq\":" + std::to_string(total - 1) + ","), std::string::npos);
  // Both ends of the frame range count, so records 10 and 11 are found. They are still there,
  // since just records 0 to 2 were dropped.
  doc = events(1000010, 1000011, 4096);
  EXPECT_NE(doc.find("\"entries\":[{\"seq\":" + std::to_string(base + 10) + ",\"frame\":1000010,"),
            std::string::npos)
      << doc.substr(0, 200);
  EXPECT_NE(doc.find("\"op\":\"read-11\",\"file\":10,\"lba\":11,\"bytes\":2048,\"served\":1}]}"), std::string::npos)
      << doc;
  EXPECT_NE(events(5, 6, 4096).find("\"entries\":[]}"), std::string::npos);
  // Null op is "?"; served is stored as 1 and returned unchanged; a signed file.
  EXPECT_EQ(psx_resident_record(nullptr, -1, 7, 0, 5), 5u);
  EXPECT_NE(events(0, ~0ull, 1).find("\"op\":\"?\",\"file\":-1,\"lba\":7,\"bytes\":0,\"served\":1}"),
            std::string::npos);
  // A buffer too small for the document gives 0.
  char small[40];
  EXPECT_EQ(psx_resident_events_json(small, sizeof small, 0, ~0ull, 4096), 0);
  s_frame_count = frame0;
}

CPUState g_cpu;

TEST(ResidentGuest, RangesMatchTheDigestOfTheGuestBytes) {
  // Booting comes first, because the test writes to guest memory directly through the RAM pointer.
  coretest::boot(&g_cpu);
  uint8_t* ram = memory_get_ram_ptr();
  Bytes a(700), b(3);
  // Offset 0x1000 in RAM is what the guest sees at 0x80001000, the first range below. The 700
  // bytes are kept in a copy as well, to compute the expected digest from.
  for (size_t i = 0; i < a.size(); ++i) a[i] = ram[0x1000 + i] = static_cast<uint8_t>(i * 31 + 5);
  for (size_t i = 0; i < b.size(); ++i) b[i] = ram[0x8000 + i] = static_cast<uint8_t>(0xA0 + i);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  const std::string want = sha_hex(both);
  // A range ends before its second address, and the digest is taken over the bytes of all ranges
  // joined in their order.
  const PSXResidentRange two[] = {{0x80001000u, 0x80001000u + 700}, {0x80008000u, 0x80008003u}};
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, want.c_str()), 1);
  const PSXResidentRange with_empty[] = {two[0], {0x80004000u, 0x80004000u}, two[1]};
  // An empty range adds no bytes and is no fault, so the digest stays the same.
  EXPECT_EQ(psx_resident_guest_ranges_match(with_empty, 3, want.c_str()), 1);
  // As with the stock digests, capital letters do not match.
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, sha_hex(both, true).c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 1, want.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, want.substr(0, 63).c_str()), 0);
  // A range that ends before it begins fails the whole check.
  const PSXResidentRange reversed[] = {two[0], {0x80008003u, 0x80008000u}};
  // The digest passed is that of the first range alone. It would match if the reversed range were
  // merely skipped, as the next line confirms, so 0 shows that the whole check fails.
  EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 2, sha_hex(a).c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 1, sha_hex(a).c_str()), 1);
  // No ranges at all is a refusal and not the digest of nothing.
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 0, want.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 2, want.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, nullptr), 0);
}

}  // namespace
