// The mod snapshot registry, the "MSNP" blob and the save-state scope (see
// mods/mod_snapshot.h). Every step asks anew which packages are in the
// committed plan, so one registry serves every plan of the process: rows
// are never removed, they only stop taking part.
#include "mods/mod_snapshot.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/sha256.h"
#include "mod_runtime_internal.h"
#include "mods/mod_immediates.h"
#include "psx_mods.h"

namespace TavrunV4 {
namespace {

// Stored through put32 low byte first, so the blob begins with the bytes 4D 53 4E 50.
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kFormat = 1;
// Four 32-bit words: magic, format, record count and a word that must be 0.
constexpr uint32_t kHeaderBytes = 16;
// Three 32-bit words ahead of a record's name: row version, name length and payload size.
constexpr uint32_t kRecordHead = 12;
constexpr uint32_t kMaxBlob = 0x1000000u;  // 16 MiB
constexpr uint32_t kMaxRows = 64;
// Every further legacy guard doubles the masks psx_mod_snapshot_layout_cookie_matches has to try;
// 8 guards mean up to 256 of them.
constexpr uint32_t kMaxLegacyGuards = 8;
// Must stay below the 104 bytes of the name arrays, which also hold the closing NUL.
constexpr size_t kMaxName = 96;
// Changes only when the immediates scope text changes: states of builds
// with another tag live apart.
constexpr char kImmediatesTag[] = "tavrun-immediate-sites-scope1\n";
static_assert(sizeof kImmediatesTag - 1 == 30);

// One registered provider or guard. A guard leaves size, write and read null, so code that calls
// those has to rule guards out first; a guard with version 0 has no validate either.
struct SnapshotRegistryEntry {
  char name[104];
  uint32_t version;
  uint32_t (*size)(void);
  int (*write)(void*, uint32_t);
  int (*validate)(const void*, uint32_t);
  int (*read)(const void*, uint32_t);
  // May be null, which psx_mod_snapshot_ready takes as ready.
  int (*ready)(void);
  uint32_t is_guard;
};

struct SnapshotObserver {
  char name[104];
  RODAreSnapshotLoadedFn callback;
};

// Kept in ascending name order by insertion_slot and insert_row. An insertion shifts the later
// rows, so a pointer or reference to a row is good only until the next registration.
SnapshotRegistryEntry s_registry[kMaxRows];
uint32_t s_registry_count = 0;
// Counts the guards registered with a nonzero version; it sets how many mask bits the cookie
// search uses.
uint32_t s_legacy_guards = 0;
SnapshotObserver s_observers[kMaxRows];
uint32_t s_observer_count = 0;

bool name_ok(const char* name) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  // The length is tested first, so name[n - 1] exists when it is read. "a.b" passes, ".a" and "a."
  // do not.
  if (n < 1 || n > kMaxName || name[0] == '.' || name[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// Byte-wise order of two names (strcmp compares as unsigned char).
int compare(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c) return c;
  // When one name is a prefix of the other, the shorter comes first: "mod" and "mod-a" agree over
  // 3 bytes, then 3 < 5 gives -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The plan is asked on each call, so two calls for the same row can differ once the plan changes.
bool active(const SnapshotRegistryEntry& e) { return mod_runtime_snapshot_package_active(e.name) != 0; }

// The slot a new name goes to, or -1 when the name is taken.
int insertion_slot(const char* name) {
  // Stops at the first row that is not below the new name: with rows "a" and "c", the name "b"
  // gets slot 1, and "c" gives -1.
  uint32_t i = 0;
  while (i < s_registry_count && compare(s_registry[i].name, name) < 0) ++i;
  if (i < s_registry_count && compare(s_registry[i].name, name) == 0) return -1;
  return static_cast<int>(i);
}

SnapshotRegistryEntry& insert_row(uint32_t slot, const char* name) {
  // Copies from the end down so that no row is overwritten before it has moved. The caller must
  // have checked s_registry_count against kMaxRows, since the last row moves one place up.
  for (uint32_t i = s_registry_count; i > slot; --i) s_registry[i] = s_registry[i - 1];
  SnapshotRegistryEntry& e = s_registry[slot];
  // After the shift the slot still holds the fields of the row that was there; clearing them
  // leaves null in whatever the caller does not set.
  e = SnapshotRegistryEntry{};
  std::memcpy(e.name, name, std::strlen(name) + 1);
  ++s_registry_count;
  return e;
}

// The list comes out in registry order, which is name order. psx_mod_snapshot_capture writes its
// records in this order, and parse demands it.
std::vector<const SnapshotRegistryEntry*> active_providers() {
  std::vector<const SnapshotRegistryEntry*> out;
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (!s_registry[i].is_guard && active(s_registry[i])) out.push_back(&s_registry[i]);
  return out;
}

uint32_t get32(const uint8_t* p) {
  // The bytes are put together by shifts, so the result does not depend on the host's byte order
  // or on p being aligned. Widening before the shift keeps a top byte of 0x80 or more out of the
  // sign bit of an int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Points into the registry and into the caller's blob and owns neither, so it must not outlive the
// blob or a new registration.
struct Record {
  const SnapshotRegistryEntry* row;
  const uint8_t* payload;
  uint32_t size;
};

// The records of a stored blob in blob order, each matched to its row;
// false when the blob is not one this registry and plan accept.
bool parse(const void* blob, uint32_t size, std::vector<Record>& out) {
  out.clear();
  const size_t expected = active_providers().size();
  if (!blob || size < kHeaderBytes || size > kMaxBlob) return false;
  const uint8_t* p = static_cast<const uint8_t*>(blob);
  const uint32_t count = get32(p + 8);
  if (get32(p) != kMagic || get32(p + 4) != kFormat || get32(p + 12) != 0) return false;
  // There may be more records than active providers, because guard records are accepted as well;
  // with fewer, some provider would be left without its data.
  if (count < 1 || count > kMaxRows || count < expected) return false;
  uint32_t pos = kHeaderBytes;
  size_t seen = 0;
  std::string_view previous;
  for (uint32_t r = 0; r < count; ++r) {
    // pos never passes size, so size - pos cannot wrap. Comparing the remainder, instead of adding
    // to pos, keeps a huge stored length from overflowing the sum.
    if (size - pos < kRecordHead) return false;
    const uint32_t version = get32(p + pos);
    const uint32_t length = get32(p + pos + 4);
    const uint32_t payload = get32(p + pos + 8);
    pos += kRecordHead;
    if (length < 1 || length > kMaxName || size - pos < length) return false;
    const std::string_view name(reinterpret_cast<const char*>(p + pos), length);
    pos += length;
    const SnapshotRegistryEntry* row = nullptr;
    for (uint32_t i = 0; i < s_registry_count && !row; ++i)
      if (compare(s_registry[i].name, name) == 0) row = &s_registry[i];
    // A version 0 row is a guard without a validator. Refusing it here is what lets
    // psx_mod_snapshot_validate call validate on each record without a null check.
    if (!row || row->version == 0 || row->version != version) return false;
    // Names must rise strictly, which also rules out duplicates; the count in seen then stands for
    // that many different providers.
    if (r > 0 && compare(name, previous) <= 0) return false;
    previous = name;
    // A guard's record is accepted whether or not its package is active, and it does not count
    // towards the expected providers.
    if (!row->is_guard) {
      if (!active(*row)) return false;
      ++seen;
    }
    if (size - pos < payload) return false;
    out.push_back({row, p + pos, payload});
    pos += payload;
  }
  // Both ends are checked: each active provider has its record, and no bytes are left over after
  // the last one. The smallest blob that fits, one provider with a one-letter name and no payload,
  // has 16 + 12 + 1 = 29 bytes.
  return seen == expected && pos == size;
}

void hash_bytes(uint32_t& h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
}

// FNV-1a over the name (with its NUL) and the version of every row taking
// part: active providers, and the legacy guards whose bit is set in mask.
uint32_t layout_cookie(uint32_t mask) {
  uint32_t h = 0x811C9DC5u;
  bool any = false;
  uint32_t legacy = 0;
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const SnapshotRegistryEntry& e = s_registry[i];
    bool include;
    if (!e.is_guard) {
      include = active(e);
    } else if (e.version == 0) {
      // A guard with version 0 stays out of the cookie and uses up no mask bit.
      continue;
    } else {
      // Bits are numbered over the versioned guards in name order: with guards "a" (version 0),
      // "b" and "c", mask 2 takes in only "c".
      include = (mask >> legacy) & 1u;
      ++legacy;
    }
    if (!include) continue;
    any = true;
    uint8_t version[4];
    put32(version, e.version);
    // Hashing the NUL as well keeps the end of the name apart from the version bytes that follow.
    hash_bytes(h, e.name, std::strlen(e.name) + 1);
    hash_bytes(h, version, 4);
  }
  // 0 is kept for "no row takes part", so a hash that happens to be 0 is returned as 1.
  if (!any) return 0;
  return h ? h : 1;
}

bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool scope_fail(std::string* error, const char* text) {
  if (error && error->empty()) *error = text;
  return false;
}

}  // namespace

// Hashes the tag, the base scope, a newline and the 64 variants in slot order, each with a comma
// after it. An empty base and all-zero variants make 30 + 1 + 128 = 159 bytes of text. An empty
// result means that the hash failed.
std::string immediates_savestate_scope(const std::string& base, const uint32_t variants[64]) {
  std::string text = kImmediatesTag;
  text += base;
  text += '\n';
  for (int i = 0; i < 64; ++i) text += std::to_string(variants[i]) + ",";
  uint8_t digest[32];
  if (!psx_sha256_compute(text.data(), text.size(), digest)) return {};
  char hex[65];
  psx_sha256_hex(digest, hex);
  return hex;
}

// An empty scope together with true stands for the plain states. On failure the scope is empty
// too, so callers have to look at the return value.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
  scope.clear();
  if (error) error->clear();
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) {
    // No mods folder was ever given: the unmodified game's states.
    if (m.manager.root.empty()) return true;
    return scope_fail(error, "Save-state mod catalog is unavailable");
  }
  if (!m.plan_installed) return scope_fail(error, "Save-state content plan has not been committed");
  bool isolated = false;
  // One isolated package is enough to give the whole plan a scope of its own.
  for (const ModPackage* p : m.plan.packages) isolated = isolated || (p && p->save_compatibility == "isolated");
  if (isolated) {
    // The fingerprint names the content only when every resource behind it
    // was read and verified.
    bool verified = m.plan.ok && hex64(m.plan.fingerprint);
    for (const ModResolution::Resource& r : m.plan.resources)
      verified = verified && r.bytes && r.sha256.size() == 64;
    if (!verified) return scope_fail(error, "Isolated save states require a verified content plan");
    scope = m.plan.fingerprint;
  }
  uint32_t variants[64];
  bool selected = false;
  for (uint32_t slot = 0; slot < 64; ++slot) {
    variants[slot] = psx_mod_immediate_select(slot);
    selected = selected || variants[slot] != 0;
  }
  // The variants extend the scope instead of replacing it: an isolated plan's fingerprint goes in
  // as the base, so both keep states apart. With every slot at 0 the scope stays as it was.
  if (g_psx_mod_immediate_live && selected) {
    scope = immediates_savestate_scope(scope, variants);
    if (scope.empty()) return scope_fail(error, "Save-state scope cannot be computed: the SHA-256 service failed");
  }
  return true;
}

// With a null scope the call still makes the same checks and reports their error.
bool mod_runtime_savestate_scope(std::string* scope, std::string* error) {
  std::string local;
  return mod_runtime_savestate_scope(scope ? *scope : local, error);
}

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" {

int mod_runtime_snapshot_package_active(const char* name) {
  if (!name) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  // While netplay_own_view is set every package counts as inactive, so providers, ready checks and
  // observers all sit out.
  if (!m.initialized || !m.plan.ok || m.netplay_own_view) return 0;
  const std::string_view id(name);
  for (const ModPackage* p : m.plan.packages)
    if (p && p->id == id) return 1;
  return 0;
}

// All refusals come before insert_row, so a failed registration leaves the registry unchanged. The
// fields are copied into the row, so the provider struct itself is not kept.
int psx_mod_register_snapshot_provider(const char* name, const RODAreSnapshotProvider* provider) {
  if (!name_ok(name) || !provider || provider->version == 0 || !provider->size || !provider->write ||
      !provider->validate || !provider->read || s_registry_count >= kMaxRows)
    return 0;
  const int slot = insertion_slot(name);
  if (slot < 0) return 0;
  SnapshotRegistryEntry& e = insert_row(static_cast<uint32_t>(slot), name);
  e.version = provider->version;
  e.size = provider->size;
  e.write = provider->write;
  e.validate = provider->validate;
  e.read = provider->read;
  e.ready = provider->ready;
  e.is_guard = 0;
  return 1;
}

// A version and a validator come together or not at all: the version lets a guard's record pass
// parse, and the validator then checks its payload.
int psx_mod_register_snapshot_guard(const char* name, RODAreSnapshotReadyFn ready, uint32_t version,
                                    RODAreSnapshotValidateFn validate) {
  if (!name_ok(name) || (version != 0) != (validate != nullptr) || s_registry_count >= kMaxRows) return 0;
  if (version != 0 && s_legacy_guards >= kMaxLegacyGuards) return 0;
  const int slot = insertion_slot(name);
  if (slot < 0) return 0;
  SnapshotRegistryEntry& e = insert_row(static_cast<uint32_t>(slot), name);
  e.validate = validate;
  e.ready = ready;
  e.version = version;
  e.is_guard = 1;
  if (version != 0) ++s_legacy_guards;
  return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* name, RODAreSnapshotLoadedFn callback) {
  if (!name_ok(name) || !callback || s_observer_count >= kMaxRows) return 0;
  for (uint32_t i = 0; i < s_observer_count; ++i)
    if (compare(s_observers[i].name, name) == 0) return 0;
  SnapshotObserver& o = s_observers[s_observer_count];
  std::memcpy(o.name, name, std::strlen(name) + 1);
  o.callback = callback;
  ++s_observer_count;
  return 1;
}

// Asks providers and guards alike; the first active one that is not ready decides.
int psx_mod_snapshot_ready(void) {
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const SnapshotRegistryEntry& e = s_registry[i];
    if (e.ready && active(e) && !e.ready()) return 0;
  }
  return 1;
}

// Returns 1 with a null blob when there is nothing to store, and 0 on failure, also with a null
// blob. A blob that is returned comes from std::malloc and belongs to the caller.
int psx_mod_snapshot_capture(void** blob, uint32_t* size) {
  if (!blob || !size) return 0;
  *blob = nullptr;
  *size = 0;
  if (s_registry_count == 0) return 1;
  if (!psx_mod_snapshot_ready()) return 0;
  const std::vector<const SnapshotRegistryEntry*> providers = active_providers();
  if (providers.empty()) return 1;
  std::vector<uint32_t> sizes;
  // Summed in 64 bits and checked after each step, so payload sizes near 4 GiB cannot wrap the
  // total. One provider with a 5-letter name and 100 bytes of payload gives 16 + 12 + 5 + 100 =
  // 133.
  uint64_t total = kHeaderBytes;
  for (const SnapshotRegistryEntry* e : providers) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(e->name));
    const uint32_t payload = e->size();
    sizes.push_back(payload);
    total += kRecordHead + length;
    if (total > kMaxBlob) return 0;
    total += payload;
    if (total > kMaxBlob) return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(std::malloc(total));
  if (!out) return 0;
  const auto failed = [out] {
    std::free(out);
    return 0;
  };
  put32(out, kMagic);
  put32(out + 4, kFormat);
  put32(out + 8, static_cast<uint32_t>(providers.size()));
  put32(out + 12, 0);
  uint64_t pos = kHeaderBytes;
  for (size_t i = 0; i < providers.size(); ++i) {
    const SnapshotRegistryEntry* e = providers[i];
    const uint32_t length = static_cast<uint32_t>(std::strlen(e->name));
    // The buffer was laid out from the first answer; a size that has changed since then would no
    // longer fit its place.
    if (e->size() != sizes[i]) return failed();
    put32(out + pos, e->version);
    put32(out + pos + 4, length);
    put32(out + pos + 8, sizes[i]);
    std::memcpy(out + pos + kRecordHead, e->name, length);
    pos += kRecordHead + length;
    if (!e->write(out + pos, sizes[i])) return failed();
    pos += sizes[i];
  }
  // The providers' state must not have moved while they wrote.
  if (pos != total || active_providers() != providers || !psx_mod_snapshot_ready()) return failed();
  for (size_t i = 0; i < providers.size(); ++i)
    if (providers[i]->size() != sizes[i]) return failed();
  // The finished blob goes through the same parse and validators as a stored one, so one they
  // would refuse is not handed out.
  if (!psx_mod_snapshot_validate(out, static_cast<uint32_t>(total))) return failed();
  *blob = out;
  *size = static_cast<uint32_t>(total);
  return 1;
}

int psx_mod_snapshot_validate(const void* blob, uint32_t size) {
  std::vector<Record> records;
  if (!parse(blob, size, records)) return 0;
  for (const Record& r : records)
    if (!r.row->validate(r.payload, r.size)) return 0;
  return 1;
}

// Parses the blob afresh but does not run the validators; those belong to
// psx_mod_snapshot_validate. Providers take their payloads in name order, and the first failure
// ends the loop, with the earlier ones already read.
int psx_mod_snapshot_read(const void* blob, uint32_t size) {
  std::vector<Record> records;
  if (!parse(blob, size, records)) {
    psx_log_problem("tavrun: the state's mod snapshot does not fit this plan's providers");
    return 0;
  }
  for (const Record& r : records) {
    if (r.row->is_guard || r.row->read(r.payload, r.size)) continue;
    psx_log_problem("tavrun: mod snapshot of %s did not load", r.row->name);
    return 0;
  }
  return 1;
}

uint32_t psx_mod_snapshot_layout_cookie(void) { return layout_cookie(0); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  // Which guards took part in a stored cookie is not known here, so each combination is tried;
  // with 2 legacy guards the masks are 0 to 3. Mask 0 is the cookie psx_mod_snapshot_layout_cookie
  // gives.
  for (uint32_t mask = 0; mask < (1u << s_legacy_guards); ++mask)
    if (layout_cookie(mask) == cookie) return 1;
  return 0;
}

void psx_mod_snapshot_notify_loaded(const void* image, uint32_t size) {
  if (!image || size == 0) return;
  std::vector<RODAreSnapshotLoadedFn> called;
  for (uint32_t i = 0; i < s_observer_count; ++i) {
    const SnapshotObserver& o = s_observers[i];
    if (!mod_runtime_snapshot_package_active(o.name)) continue;
    bool again = false;
    // A callback registered under several active names runs once per load, at the place of the
    // first of them.
    for (RODAreSnapshotLoadedFn f : called) again = again || f == o.callback;
    if (again) continue;
    called.push_back(o.callback);
    o.callback(image, size);
  }
}

}  // extern "C"
