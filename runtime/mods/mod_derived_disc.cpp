// Derived disc images and stock disc ranges. A package may replace the
// whole disc with an image rebuilt from the player's disc and a VCDIFF
// patch: xdelta3 builds it once per plan fingerprint into <mods>/cache, the
// result is checked for its size and SHA-256 and published by rename, so a
// half-written image never carries the cache name.
//
// The decoder runs from an argument vector through the platform's spawn
// (never a shell) with a time limit, and is killed with its process group
// past it. A cached image is trusted by its size only after its SHA-256 was
// checked once in this process; the cache keeps the most recently used
// images and drops the oldest.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/file_hash.h"
#include "base/log.h"
#include "base/sha256.h"
#include "config/env_switches.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "mod_runtime_internal.h"
#include "platform/crypto.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// How many images prune_cache leaves behind, counting the one just built.
constexpr size_t kCachedImagesKept = 4;
// Ten minutes, in milliseconds. mod_runtime_set_decoder_time_limit_ms replaces it, and the next
// build reads the new value.
int64_t s_decoder_limit_ms = 10 * 60 * 1000;
// Keyed by the full cache path. An entry lets a later call skip hashing the whole image, so a path
// must leave the set when its file is removed.
std::set<std::string> s_verified;  // cache files whose digest this process checked

// Returns false so that a caller can report and leave in one statement. A null error drops the
// text.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Writes the digest as 64 hex digits; the 65th byte of hex holds the terminator. On failure out
// keeps its old value, so callers test the result before they compare.
bool file_sha256(const fs::path& p, std::string& out) {
  uint8_t d[32];
  if (psx_sha256_file(p.string().c_str(), d) != 0) return false;
  char hex[65];
  psx_sha256_hex(d, hex);
  out = hex;
  return true;
}

// Tries the host variable first, then an xdelta3 next to the mods root, then the system path. The
// first and last choices are returned unchecked; materialize_derived_disc tests that the file
// exists.
fs::path decoder_path(const RuntimeMods& m) {
  const char* env = psx_host_var(PSX_HOSTVAR_TAVRUN_XDELTA3);
  if (env && *env) return env;
  const fs::path beside = m.manager.root.parent_path() / "xdelta3";
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return "/usr/bin/xdelta3";
}

// Keeps the newest images (by their last use) and removes the rest.
void prune_cache(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> images;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Unfinished builds are left out by their extension: "<fingerprint>.tmp.123" has the extension
    // ".123", not ".bin".
    if (it->path().extension() != ".bin" || !it->is_regular_file(ec)) continue;
    images.emplace_back(fs::last_write_time(it->path(), ec), it->path());
  }
  if (images.size() <= kCachedImagesKept) return;
  // Newest first, so the images to drop are the tail. With six images and four kept, entries 4 and
  // 5 go.
  std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kCachedImagesKept; i < images.size(); ++i) {
    fs::remove(images[i].second, ec);
    // If the same name turns up again later, its digest is checked anew.
    s_verified.erase(images[i].second.string());
  }
}

}  // namespace

void mod_runtime_set_decoder_time_limit_ms(int64_t limit_ms) { s_decoder_limit_ms = limit_ms; }

// Succeeds with an empty out when the plan has no derived disc, so a caller must look at out as
// well as the result. Otherwise out is set once an image has passed its digest check.
bool materialize_derived_disc(RuntimeMods& m, const ModResolution& plan, fs::path& out, std::string* error) {
  out.clear();
  if (plan.derived_discs.empty()) return true;
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  std::string digest;
  // The patch is hashed before the cache is looked at, so a changed patch file fails the call even
  // when a finished image exists.
  if (!file_sha256(d.patch, digest) || digest != d.patch_sha256)
    return fail(error, d.package_id + ": derived-disc patch checksum failed");
  const fs::path folder = m.manager.root / "cache";
  // The fingerprint is the whole cache key: another plan gets another file name.
  const fs::path cached = folder / (plan.fingerprint + ".bin");
  std::error_code ec;
  // The size test is cheap and comes before the digest. A file of another size goes straight to a
  // rebuild, without the message below.
  if (fs::is_regular_file(cached, ec) && fs::file_size(cached, ec) == d.output_size && !ec) {
    if (s_verified.count(cached.string()) || (file_sha256(cached, digest) && digest == d.output_sha256)) {
      s_verified.insert(cached.string());
      // Cache hits renew the write time because prune_cache orders by it; without this the order
      // would be by build date. An error here is ignored, as the image itself is good.
      fs::last_write_time(cached, fs::file_time_type::clock::now(), ec);
      out = cached;
      return true;
    }
    psx_log_problem("tavrun: cached derived disc %s is damaged; building it again", cached.string().c_str());
  }
  fs::create_directories(folder, ec);
  if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
  const fs::path decoder = decoder_path(m);
  // Also covers a path taken from the host variable.
  if (!fs::is_regular_file(decoder, ec))
    return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
  if (m.disc_path.empty()) return fail(error, "no stock disc to derive the mod disc from");
  const fs::path source = resolve_disc_path(m.disc_path).data_path;
  if (source.empty()) return fail(error, "cannot find the stock disc's data file: " + m.disc_path.string());
  // In the same folder as the final name, so the rename stays on one file system. The process id
  // keeps two processes building the same plan from writing to one file.
  const fs::path temp = folder / fmt::format("{}.tmp.{}", plan.fingerprint, getpid());
  fs::remove(temp, ec);
  psx_log_progress("tavrun: building derived disc for %s...", d.package_id.c_str());
  // -d decodes against the source given by -s and -f allows overwriting. -n turns off xdelta3's
  // own checksum test, so the size and SHA-256 checks below are what vouch for the output.
  const std::vector<std::string> argv = {decoder.string(), "-f", "-n", "-d", "-s", source.string(),
                                         d.patch.string(), temp.string()};
  PlatSpawnOptions options;
  options.capture_stdout = 1;
  options.capture_stderr = 1;
  PlatProcessResult result;
  std::string why;
  if (!plat_process_run(argv, &options, s_decoder_limit_ms, &result, &why)) {
    fs::remove(temp, ec);
    return fail(error, "cannot start trusted xdelta3 decoder (" + why + ")");
  }
  // Tested before the exit code, so a decoder stopped by the time limit is reported as such and
  // not as a failed run.
  if (result.timed_out) {
    fs::remove(temp, ec);
    return fail(error, fmt::format("trusted xdelta3 decoder did not finish within {} ms and was stopped",
                                   s_decoder_limit_ms));
  }
  if (result.exit_code != 0) {
    fs::remove(temp, ec);
    // A negative code carries the signal number: -9 reads as "signal 9".
    if (result.exit_code < 0)
      return fail(error, fmt::format("trusted xdelta3 decoder was ended by signal {}", -result.exit_code));
    return fail(error, fmt::format("trusted xdelta3 decoder failed with exit code {}",
                                   static_cast<unsigned>(result.exit_code)));
  }
  if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != d.output_size || ec) {
    fs::remove(temp, ec);
    return fail(error, d.package_id + ": derived disc has the wrong output size");
  }
  if (!file_sha256(temp, digest) || digest != d.output_sha256) {
    fs::remove(temp, ec);
    return fail(error, d.package_id + ": derived disc checksum failed");
  }
  // Only a file that passed both checks reaches this point. Renaming also replaces a damaged image
  // of the same name.
  fs::rename(temp, cached, ec);
  if (ec) {
    fs::remove(temp, ec);
    return fail(error, "cannot publish derived-disc cache: " + ec.message());
  }
  // The digest matched a moment ago, so the next call in this process can skip it.
  s_verified.insert(cached.string());
  psx_log_progress("tavrun: cached derived disc %s", cached.string().c_str());
  // Runs after publishing, so the new image counts among those kept.
  prune_cache(folder);
  out = cached;
  return true;
}

// Hashes length bytes from a byte offset in the stock image, counted in raw or user-data sectors
// as the target says. A zero length gives the digest of empty input.
bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string* error) {
  PS1::ISOReader reader;
  if (!reader.Open(disc.string())) return fail(error, "cannot open stock image range: " + disc.string());
  const bool raw = target == ModPatchTarget::disc_raw;
  const uint64_t sector = raw ? PS1::kRawSectorBytes : PS1::kCookedSectorBytes;
  PlatSha256* ctx = plat_sha256_begin();
  if (!ctx) return fail(error, "cannot read stock image overlay range");
  uint8_t buffer[PS1::kRawSectorBytes];
  // Goes sector by sector, with partial first and last pieces. With 2048-byte sectors, offset 5000
  // and length 3000 take 1144 bytes from sector 2, starting at byte 904, then 1856 bytes from
  // sector 3.
  for (uint64_t at = offset, left = length; left > 0;) {
    const uint64_t lba = at / sector;
    const uint64_t in = at % sector;
    const uint64_t take = std::min(left, sector - in);
    // Checked before the LBA is narrowed to 32 bits for the read. The error paths finish the hash
    // context with a null digest, since it was begun above and must be ended on each way out.
    if (lba >= reader.GetSectorCount()) {
      plat_sha256_finish(ctx, nullptr);
      return fail(error, "overlay expected range exceeds stock image");
    }
    const bool ok = raw ? reader.ReadRawSector(static_cast<uint32_t>(lba), buffer)
                        : reader.ReadSector(static_cast<uint32_t>(lba), buffer);
    if (!ok || !plat_sha256_update(ctx, buffer + in, take)) {
      plat_sha256_finish(ctx, nullptr);
      return fail(error, "cannot read stock image overlay range");
    }
    at += take;
    left -= take;
  }
  uint8_t d[32];
  if (!plat_sha256_finish(ctx, d)) return fail(error, "cannot read stock image overlay range");
  char hex[65];
  psx_sha256_hex(d, hex);
  digest = hex;
  return true;
}

}  // namespace TavrunV4
