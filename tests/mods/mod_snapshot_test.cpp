// The mod snapshot and the save-state scope over plans committed from a
// fixture mods folder: rows take part only while their package is in the
// plan, so every test registers its own names and commits its own
// packages. The "MSNP" blobs the tests build by hand, the FNV-1a cookie
// and the scope digest come from small models written here, apart from the
// runtime's code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core_fixture.h"
#include "mod_runtime_internal.h"
#include "mods/mod_immediates.h"
#include "mods/mod_session.h"
#include "mods/mod_snapshot.h"
#include "mods_fixture.h"
#include "psx_cpu.h"
#include "psx_mods.h"
#include "saves/boot_state.h"
#include "saves/saves_host.h"

using namespace TavrunV4;

namespace {

using Bytes = std::vector<uint8_t>;

// A provider whose payload is a byte vector of the test's; N keeps the
// callbacks of different providers apart.
template <int N>
struct Provider {
  static inline Bytes payload;
  static inline Bytes restored;
  static inline int reads = 0;
  static inline int validates = 0;
  static inline int ready_answer = 1;
  static inline int ready_calls = 0;
  static inline int accept = 1;
  static inline int read_result = 1;
  // Set: the size grows by one once the size pass has asked.
  static inline bool drift = false;
  static inline int size_calls = 0;
  static uint32_t size() {
    ++size_calls;
    return static_cast<uint32_t>(payload.size()) + (drift && size_calls > 1 ? 1 : 0);
  }
  static int write(void* to, uint32_t n) {
    if (n != payload.size()) return 0;
    if (n) std::memcpy(to, payload.data(), n);
    return 1;
  }
  static int validate(const void*, uint32_t) {
    ++validates;
    return accept;
  }
  static int read(const void* p, uint32_t n) {
    ++reads;
    restored.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return read_result;
  }
  static int ready() {
    ++ready_calls;
    return ready_answer;
  }
  static void reset(Bytes b) {
    payload = std::move(b);
    restored.clear();
    reads = validates = ready_calls = size_calls = 0;
    ready_answer = accept = read_result = 1;
    drift = false;
  }
  static RODAreSnapshotProvider record(uint32_t version = 1, bool with_ready = false) {
    return {version, size, write, validate, read, with_ready ? ready : nullptr};
  }
};

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Rec {
  uint32_t version;
  std::string name;
  Bytes payload;
};

// The container as the format describes it, written field by field.
Bytes msnp(const std::vector<Rec>& records, uint32_t count = ~0u) {
  Bytes b = {'M', 'S', 'N', 'P'};
  put32(b, 1);
  put32(b, count == ~0u ? static_cast<uint32_t>(records.size()) : count);
  put32(b, 0);
  for (const Rec& r : records) {
    put32(b, r.version);
    put32(b, static_cast<uint32_t>(r.name.size()));
    put32(b, static_cast<uint32_t>(r.payload.size()));
    b.insert(b.end(), r.name.begin(), r.name.end());
    b.insert(b.end(), r.payload.begin(), r.payload.end());
  }
  return b;
}

// FNV-1a of each (name, version) in the order given: the name with its NUL,
// then the version's four bytes, least significant first.
uint32_t fnv_cookie(const std::vector<std::pair<std::string, uint32_t>>& rows) {
  if (rows.empty()) return 0;
  uint32_t h = 0x811C9DC5u;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x01000193u; };
  for (const auto& [name, version] : rows) {
    for (char c : name) mix(static_cast<uint8_t>(c));
    mix(0);
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(version >> (8 * i)));
  }
  return h ? h : 1;
}

struct Capture {
  int ok = 0;
  void* blob = nullptr;
  uint32_t size = 0;
  Capture() { ok = psx_mod_snapshot_capture(&blob, &size); }
  ~Capture() { std::free(blob); }
  Bytes bytes() const {
    const uint8_t* p = static_cast<const uint8_t*>(blob);
    return p ? Bytes(p, p + size) : Bytes();
  }
};

// Legacy guards are counted for the whole process: every test registers
// its versioned guards through here.
int g_legacy_guards = 0;
int legacy_guard(const char* name, uint32_t version, RODAreSnapshotValidateFn validate) {
  const int ok = psx_mod_register_snapshot_guard(name, nullptr, version, validate);
  g_legacy_guards += ok;
  return ok;
}

int validate(const Bytes& b) { return psx_mod_snapshot_validate(b.data(), static_cast<uint32_t>(b.size())); }

class Snapshot : public modfix::ModsFolder {
 protected:
  void TearDown() override {
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    ModsFolder::TearDown();
  }
  // A package with one feature on by default; extra goes after the head.
  void package(const std::string& id, const std::string& head_extra = "", const std::string& body = "") {
    put_package("mods/installed", id, "1.0.0",
                "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n" + head_extra +
                    "target = [{ game_id = \"VLTD\" }]\n"
                    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                    body);
  }
  void start() {
    std::string error;
    testing::internal::CaptureStdout();
    const bool started = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << error;
  }
  void commit() {
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_commit({}, &error, true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << err;
  }
  // Starts over a folder of just these packages and commits.
  void plan(const std::vector<std::string>& ids) {
    std::filesystem::remove_all(root() / "mods" / "installed");
    for (const std::string& id : ids) package(id);
    start();
    commit();
  }
};

TEST_F(Snapshot, NamesAreCheckedAndTakenOnce) {
  const RODAreSnapshotProvider p = Provider<1>::record();
  struct Case {
    std::string name;
    int accepted;
  };
  const Case cases[] = {
      {std::string(96, 'n'), 1}, {std::string(97, 'n'), 0}, {"names.dot-in_side9", 1},
      {".names-lead", 0},         {"names-trail.", 0},       {"Names-upper", 0},
      {"names space", 0},         {"", 0},                   {"names/slash", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_mod_register_snapshot_provider(c.name.c_str(), &p), c.accepted) << '"' << c.name << '"';
  EXPECT_EQ(psx_mod_register_snapshot_provider(nullptr, &p), 0);
  // Providers and guards share the names; observers have their own list.
  EXPECT_EQ(psx_mod_register_snapshot_provider("names.dot-in_side9", &p), 0);
  EXPECT_EQ(psx_mod_register_snapshot_guard("names.dot-in_side9", nullptr, 0, nullptr), 0);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("names.dot-in_side9", [](const void*, uint32_t) {}), 1);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("names.dot-in_side9", [](const void*, uint32_t) {}), 0);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("names-no-callback", nullptr), 0);
  // A provider needs a version and its four callbacks; a guard's version
  // and validate come together.
  RODAreSnapshotProvider broken[5] = {p, p, p, p, p};
  broken[0].version = 0;
  broken[1].size = nullptr;
  broken[2].write = nullptr;
  broken[3].validate = nullptr;
  broken[4].read = nullptr;
  for (const RODAreSnapshotProvider& b : broken) EXPECT_EQ(psx_mod_register_snapshot_provider("names-broken", &b), 0);
  EXPECT_EQ(psx_mod_register_snapshot_provider("names-null", nullptr), 0);
  EXPECT_EQ(psx_mod_register_snapshot_guard("names-guard", nullptr, 2, nullptr), 0);
  EXPECT_EQ(psx_mod_register_snapshot_guard("names-guard", nullptr, 0, Provider<1>::validate), 0);
  EXPECT_EQ(psx_mod_register_snapshot_guard("names-guard", Provider<1>::ready, 0, nullptr), 1);
}

TEST_F(Snapshot, TheCookieOfProviderAbAtVersionOneHashesSevenBytes) {
  const RODAreSnapshotProvider p = Provider<2>::record(1);
  ASSERT_EQ(psx_mod_register_snapshot_provider("ab", &p), 1);
  package("other");
  start();
  commit();
  // Its package is not in the plan: nothing takes part.
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
  package("ab");
  start();
  commit();
  // FNV-1a of 61 62 00 01 00 00 00, worked by hand from the basis
  // 0x811C9DC5 and the prime 0x01000193.
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0x5AC0ADEFu);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0x5AC0ADEFu), 1);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);
}

TEST_F(Snapshot, OnlyProvidersOfThePlanAreStoredAndEachRecordIsChecked) {
  Provider<3>::reset({1, 2, 3});
  Provider<4>::reset({9});
  const RODAreSnapshotProvider a = Provider<3>::record(7);
  const RODAreSnapshotProvider b = Provider<4>::record(2);
  ASSERT_EQ(psx_mod_register_snapshot_provider("rec-b", &b), 1);
  ASSERT_EQ(psx_mod_register_snapshot_provider("rec-a", &a), 1);
  ASSERT_EQ(legacy_guard("rec-g", 5, Provider<5>::validate), 1);
  ASSERT_EQ(psx_mod_register_snapshot_guard("rec-unversioned", nullptr, 0, nullptr), 1);
  plan({"rec-a", "rec-b"});
  Capture c;
  ASSERT_EQ(c.ok, 1);
  // Records in name order, whatever the registration order.
  const Bytes good = msnp({{7, "rec-a", {1, 2, 3}}, {2, "rec-b", {9}}});
  EXPECT_EQ(c.bytes(), good);
  Provider<5>::reset({});
  // A guard record of its version is validated, never read.
  const Bytes guarded = msnp({{7, "rec-a", {1, 2, 3}}, {2, "rec-b", {9}}, {5, "rec-g", {4}}});
  EXPECT_EQ(validate(guarded), 1);
  EXPECT_EQ(Provider<5>::validates, 1);
  Provider<3>::reset({});
  EXPECT_EQ(psx_mod_snapshot_read(guarded.data(), static_cast<uint32_t>(guarded.size())), 1);
  EXPECT_EQ(Provider<3>::restored, (Bytes{1, 2, 3}));
  EXPECT_EQ(Provider<4>::restored, (Bytes{9}));
  EXPECT_EQ(Provider<5>::reads, 0);
  struct Bad {
    const char* why;
    Bytes blob;
  };
  Bytes magic = good, format = good, reserved = good, trailing = good, shortened = good;
  magic[0] = 'X';
  format[4] = 2;
  reserved[12] = 1;
  trailing.push_back(0);
  shortened.pop_back();
  const Bad bad[] = {
      {"wrong magic", magic},
      {"format 2", format},
      {"reserved word set", reserved},
      {"a byte after the last record", trailing},
      {"the last payload cut short", shortened},
      {"an active provider's record missing", msnp({{7, "rec-a", {1, 2, 3}}})},
      {"records out of order", msnp({{2, "rec-b", {9}}, {7, "rec-a", {1, 2, 3}}})},
      {"a record twice", msnp({{7, "rec-a", {1}}, {7, "rec-a", {1}}, {2, "rec-b", {9}}})},
      {"another version", msnp({{8, "rec-a", {1, 2, 3}}, {2, "rec-b", {9}}})},
      {"an unknown name", msnp({{7, "rec-a", {1, 2, 3}}, {2, "rec-b", {9}}, {1, "rec-z", {}}})},
      {"a guard without a version", msnp({{7, "rec-a", {}}, {2, "rec-b", {}}, {0, "rec-unversioned", {}}})},
      {"a guard of another version", msnp({{7, "rec-a", {}}, {2, "rec-b", {}}, {4, "rec-g", {}}})},
      {"count of 65", msnp({{7, "rec-a", {1, 2, 3}}, {2, "rec-b", {9}}}, 65)},
      {"count of 0", msnp({}, 0)},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 15)},
  };
  for (const Bad& x : bad) {
    EXPECT_EQ(validate(x.blob), 0) << x.why;
    Provider<3>::reset({});
    EXPECT_EQ(psx_mod_snapshot_read(x.blob.data(), static_cast<uint32_t>(x.blob.size())), 0) << x.why;
    EXPECT_EQ(Provider<3>::reads, 0) << x.why;
  }
  EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 16), 0);
  // A provider that refuses its payload refuses the blob.
  Provider<4>::accept = 0;
  EXPECT_EQ(validate(good), 0);
  Provider<4>::accept = 1;
  // Under a plan without rec-b its record no longer belongs.
  plan({"rec-a"});
  EXPECT_EQ(validate(good), 0);
  EXPECT_EQ(validate(msnp({{7, "rec-a", {1, 2, 3}}})), 1);
  // Under a plan of neither there is nothing to store, and a stored record
  // of a provider fails.
  plan({"rec-none"});
  Capture none;
  EXPECT_EQ(none.ok, 1);
  EXPECT_EQ(none.blob, nullptr);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  EXPECT_EQ(validate(msnp({{7, "rec-a", {1, 2, 3}}})), 0);
}

TEST_F(Snapshot, ACaptureFailsWhenAProviderMovesOrIsNotReady) {
  Provider<6>::reset({5, 5});
  const RODAreSnapshotProvider p = Provider<6>::record(1, true);
  ASSERT_EQ(psx_mod_register_snapshot_provider("cap-p", &p), 1);
  plan({"cap-p"});
  Provider<6>::drift = true;
  {
    Capture c;
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.blob, nullptr);
    EXPECT_EQ(c.size, 0u);
  }
  Provider<6>::reset({5, 5});
  Provider<6>::ready_answer = 0;
  EXPECT_EQ(psx_mod_snapshot_ready(), 0);
  {
    Capture c;
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.blob, nullptr);
  }
  // Outside the plan its ready callback is not asked.
  plan({"cap-other"});
  Provider<6>::ready_calls = 0;
  EXPECT_EQ(psx_mod_snapshot_ready(), 1);
  EXPECT_EQ(Provider<6>::ready_calls, 0);
  EXPECT_EQ(psx_mod_snapshot_capture(nullptr, nullptr), 0);
}

TEST_F(Snapshot, ABlobOfSixteenMebibytesIsTheLargest) {
  const std::string name = "big";
  const uint32_t largest = 0x1000000u - 16 - 12 - static_cast<uint32_t>(name.size());
  const RODAreSnapshotProvider p = Provider<7>::record(3);
  ASSERT_EQ(psx_mod_register_snapshot_provider(name.c_str(), &p), 1);
  plan({name});
  Bytes payload(largest);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  Provider<7>::reset(payload);
  {
    Capture c;
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.size, 0x1000000u);
    EXPECT_EQ(c.bytes(), msnp({{3, name, payload}}));
  }
  Provider<7>::payload.push_back(1);
  {
    Capture c;
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.blob, nullptr);
  }
  EXPECT_EQ(validate(msnp({{3, name, Provider<7>::payload}})), 0);
}

TEST_F(Snapshot, LegacyGuardsWidenTheCookiesAStateMayCarry) {
  const RODAreSnapshotProvider p = Provider<8>::record(4);
  ASSERT_EQ(psx_mod_register_snapshot_provider("legacy-p", &p), 1);
  // Registered out of order: the bits follow the name order.
  for (const char* n : {"legacy-c", "legacy-a", "legacy-b"})
    ASSERT_EQ(legacy_guard(n, 9, Provider<8>::validate), 1) << n;
  plan({"legacy-p"});
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), fnv_cookie({{"legacy-p", 4}}));
  const char* guards[] = {"legacy-a", "legacy-b", "legacy-c"};
  for (uint32_t mask = 0; mask < 8; ++mask) {
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (int bit = 0; bit < 3; ++bit)
      if (mask >> bit & 1) rows.push_back({guards[bit], 9});
    // legacy-p sorts after the guards.
    rows.push_back({"legacy-p", 4});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv_cookie(rows)), 1) << mask;
  }
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv_cookie({{"legacy-a", 9}, {"legacy-p", 5}})), 0);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv_cookie({{"legacy-p", 4}, {"legacy-a", 9}})), 0);
  // Eight legacy guards at most; guards without a version are not counted.
  const std::string more = "defghijk";
  const int room = 8 - g_legacy_guards;
  for (int i = 0; i < static_cast<int>(more.size()); ++i) {
    const std::string n = std::string("legacy-") + more[i];
    EXPECT_EQ(legacy_guard(n.c_str(), 1, Provider<8>::validate), i < room ? 1 : 0) << n;
  }
  EXPECT_EQ(psx_mod_register_snapshot_guard("legacy-j", nullptr, 0, nullptr), 1);
}

int g_observed = 0;
uint32_t g_observed_size = 0;
void observe(const void*, uint32_t size) {
  ++g_observed;
  g_observed_size = size;
}
int g_other_observed = 0;
void observe_other(const void*, uint32_t) { ++g_other_observed; }

TEST_F(Snapshot, AnObserverUnderTwoActiveNamesHearsOnce) {
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("obs-a", observe), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("obs-b", observe), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("obs-c", observe_other), 1);
  plan({"obs-a", "obs-b"});
  const uint8_t image[3] = {1, 2, 3};
  g_observed = g_other_observed = 0;
  psx_mod_snapshot_notify_loaded(image, 3);
  EXPECT_EQ(g_observed, 1);
  EXPECT_EQ(g_observed_size, 3u);
  EXPECT_EQ(g_other_observed, 0);  // obs-c is not in the plan
  psx_mod_snapshot_notify_loaded(nullptr, 3);
  psx_mod_snapshot_notify_loaded(image, 0);
  EXPECT_EQ(g_observed, 1);
}

// The save states' table wired to the snapshot as the session wires it.
int host_ready(void*) { return psx_mod_snapshot_ready(); }
int host_capture(void*, void** out, size_t* len) {
  uint32_t n = 0;
  const int ok = psx_mod_snapshot_capture(out, &n);
  *len = n;
  return ok;
}
uint32_t host_cookie(void*) { return psx_mod_snapshot_layout_cookie(); }
int host_matches(void*, uint32_t c) { return psx_mod_snapshot_layout_cookie_matches(c); }
int host_validate(void*, const void* b, size_t n) { return psx_mod_snapshot_validate(b, static_cast<uint32_t>(n)); }
int host_read(void*, const void* b, size_t n) { return psx_mod_snapshot_read(b, static_cast<uint32_t>(n)); }
void host_loaded(void*, const void* image, size_t n) { psx_mod_snapshot_notify_loaded(image, static_cast<uint32_t>(n)); }

TEST_F(Snapshot, TheSnapshotRoundTripsInAState) {
  CPUState cpu{};
  coretest::boot(&cpu);
  const RODAreSnapshotProvider p = Provider<9>::record(2);
  ASSERT_EQ(psx_mod_register_snapshot_provider("state-p", &p), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("state-p", observe), 1);
  plan({"state-p"});
  SavesHostServices host{};
  host.mod_snapshot_ready = host_ready;
  host.mod_snapshot_capture = host_capture;
  host.mod_snapshot_layout_cookie = host_cookie;
  host.mod_snapshot_layout_cookie_matches = host_matches;
  host.mod_snapshot_validate = host_validate;
  host.mod_snapshot_read = host_read;
  host.mod_snapshot_notify_loaded = host_loaded;
  const SavesHostServices* before = saves_host_services();
  saves_set_host_services(&host);
  // The largest snapshot a state carries.
  Bytes payload(0x1000000u - 16 - 12 - 7);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i ^ (i >> 8));
  Provider<9>::reset(payload);
  const uint32_t bios = memory_get_bios_checksum();
  void* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(boot_state_save_buffer_raw(&cpu, bios, 0x80010000u, &image, &size), 1);
  Provider<9>::payload.assign(4, 0xEE);
  g_observed = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int loaded = boot_state_load_buffer(image, size, bios, 0x80010000u, &cpu);
  const bool restored = Provider<9>::restored == payload;
  const int observed = g_observed;
  // A provider that refuses its record refuses the state before anything
  // is restored.
  Provider<9>::restored.clear();
  Provider<9>::accept = 0;
  const int refused = boot_state_load_buffer(image, size, bios, 0x80010000u, &cpu);
  const int refused_reads = Provider<9>::reads;
  // A provider whose read fails fails the load, and no observer hears of it.
  Provider<9>::accept = 1;
  Provider<9>::read_result = 0;
  const int failed = boot_state_load_buffer(image, size, bios, 0x80010000u, &cpu);
  Provider<9>::read_result = 1;
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded, 1) << err;
  EXPECT_TRUE(restored);
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(g_observed_size, size);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(refused_reads, 1);  // the first load's read only
  EXPECT_EQ(failed, 0);
  EXPECT_NE(err.find("tavrun: mod snapshot of state-p did not load"), std::string::npos) << err;
  EXPECT_EQ(g_observed, 1);
  // Under a plan without the provider the state's cookie no longer fits.
  plan({"state-other"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load_buffer(image, size, bios, 0x80010000u, &cpu), 0);
  testing::internal::GetCapturedStderr();
  saves_set_host_services(before);
  std::free(image);
}

class Scope : public Snapshot {};

TEST_F(Scope, SharedPlansKeepTheGamesStatesAndIsolatedOnesNeedAVerifiedPlan) {
  // A resource of 3 bytes "abc" with its digest, and one without.
  const std::string abc = modfix::libcrypto_sha256(std::string("abc"));
  package("scope-shared");
  package("scope-iso", "save_compatibility = \"isolated\"\n",
          "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 3\nsha256 = \"" + abc +
              "\"\ndefault = \"r.bin\"\n");
  modfix::write_file(root() / "mods/installed/scope-iso/1.0.0/r.bin", "abc");
  std::string scope = "x", error = "x";
  start();
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Save-state content plan has not been committed");
  EXPECT_EQ(scope, "");
  commit();
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
  EXPECT_EQ(scope, mod_runtime_fingerprint());
  EXPECT_EQ(scope.size(), 64u);
  EXPECT_EQ(error, "");
  // The same isolated package with a resource whose bytes were never read.
  modfix::write_file(root() / "mods/installed/scope-iso/1.0.0/manifest.toml",
                     "format_version = 13\nid = \"scope-iso\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                     "save_compatibility = \"isolated\"\ntarget = [{ game_id = \"VLTD\" }]\n"
                     "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                     "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"r.bin\"\n");
  start();
  commit();
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Isolated save states require a verified content plan");
  // Without the isolated package the states are the unmodified game's.
  std::filesystem::remove_all(root() / "mods/installed/scope-iso");
  start();
  commit();
  EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(scope, "");
}

TEST_F(Scope, ARuntimeNeverStartedHasNoScopeAndOneThatFailedHasNone) {
  RuntimeMods& m = state();
  plan({"scope-any"});
  m.initialized = false;
  std::string scope, error;
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Save-state mod catalog is unavailable");
  m.manager.root.clear();  // no mods folder was ever given
  EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(scope, "");
  EXPECT_EQ(error, "");
}

TEST_F(Scope, LiveImmediateSelectorsDigestTheBaseScope) {
  plan({"scope-imm"});
  std::string scope, error;
  RodAreImmediateSite site{0x80012340u, 0x24020005u, 3, 15, {}};
  ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
  // Live sites with every selector at the game's own values change nothing.
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(scope, "");
  auto select = [](uint32_t slot, uint32_t variant) {
    psx_mod_immediate_begin_activation();
    const int stored = psx_mod_set_immediate_selector(slot, variant);
    psx_mod_immediate_end_activation();
    return stored;
  };
  ASSERT_EQ(select(3, 2), 1);
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
  // The text: the tag, the empty base scope, a line feed and 64 variants.
  std::string text = "tavrun-immediate-sites-scope1\n\n";
  for (int i = 0; i < 64; ++i) text += i == 3 ? "2," : "0,";
  EXPECT_EQ(scope, modfix::libcrypto_sha256(text));
  ASSERT_EQ(select(63, 15), 1);
  std::string other;
  ASSERT_TRUE(mod_runtime_savestate_scope(other, &error));
  EXPECT_NE(other, scope);
  text = "tavrun-immediate-sites-scope1\n\n";
  for (int i = 0; i < 64; ++i) text += i == 3 ? "2," : i == 63 ? "15," : "0,";
  EXPECT_EQ(other, modfix::libcrypto_sha256(text));
  // No site installed: the selectors do not count.
  psx_mod_immediate_set_sites(nullptr, 0);
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(scope, "");
}

}  // namespace
