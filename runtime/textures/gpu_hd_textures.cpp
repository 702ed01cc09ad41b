// The texture-replacement session: opening, reloading and closing, the
// tracking hooks of the renderer seam, the "PHDR" residency chunk of save
// states and the diagnostics.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "gpu_hd_textures_internal.h"

using hd_session::HdTextureSession;

namespace hd_session {

// Built on the first call and then shared by each caller; the function-local static makes that
// first construction safe even when two threads race to it.
State& state() {
  // Never destroyed: the session ends at an explicit shutdown before exit,
  // never in a static destructor that could run after the threads' owners.
  static State* s = new State();
  return *s;
}

}  // namespace hd_session

namespace {

// 1024 x 512, the number of 16-bit words in the whole of VRAM.
constexpr size_t kVramWords = 524288;
constexpr size_t kRestageMax = 256;
// In words, the same as one full VRAM, so a restage never re-reads more than one screenful of
// memory's worth of uploads.
constexpr uint64_t kRestageArea = 524288;
constexpr size_t kDiagnosticTexts = 64;
// Written into each residency chunk; the load refuses a chunk with another number, so raise it
// whenever the layout changes.
constexpr uint32_t kResidencyVersion = 2;

hd_session::State& S() { return hd_session::state(); }

// Copies the text cut to the buffer and zero-terminated; a null or zero-sized buffer drops the
// message.
void put(char* error, size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

// The three r_ helpers let the session run with no renderer installed, or with one that leaves
// some callbacks null: the call then does nothing.
void r_sync(const char* reason) {
  if (S().renderer && S().renderer->render_thread_sync) S().renderer->render_thread_sync(reason);
}
void r_mode(int mode) {
  if (S().renderer && S().renderer->set_hd_texture_mode) S().renderer->set_hd_texture_mode(mode);
}
void r_clear() {
  if (S().renderer && S().renderer->clear_hd_texture_cache) S().renderer->clear_hd_texture_cache();
}

// Four 16-bit fields from the low end: x, y, w, h. The largest values, 1024 and 512, fit, and
// equal rectangles give equal numbers, which remember_restage relies on to spot duplicates.
uint64_t pack_rect(unsigned x, unsigned y, unsigned w, unsigned h) {
  return static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 16) | (static_cast<uint64_t>(w) << 32) |
         (static_cast<uint64_t>(h) << 48);
}

// The w x h words of a VRAM rectangle, rows wrapping at 512 and columns at 1024.
bool read_rect(const uint16_t* vram, unsigned x, unsigned y, unsigned w, unsigned h, std::vector<uint16_t>& out) {
  // Running out of memory becomes a false return, which the callers turn into a tracking reset or
  // a skipped rectangle.
  try {
    out.resize(static_cast<size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With x = 1000 and w = 64, the first 24 words of a row come from columns 1000 to 1023 and the
  // other 40 from columns 0 to 39 of the same row.
  for (unsigned i = 0; i < h; ++i) {
    const uint16_t* row = vram + static_cast<size_t>((y + i) & 511) * 1024;
    for (unsigned j = 0; j < w; ++j) out[static_cast<size_t>(i) * w + j] = row[(x + j) & 1023];
  }
  return true;
}

// Forgets what is known about the contents of VRAM: renderer cache, half-finished copy,
// compositions and both packs' upload records. It is the fallback when a change cannot be followed
// exactly. The restage list is kept on purpose, since gpu_hd_textures_restage resets first and
// then replays that list.
void reset_tracking() {
  HdTextureSession* s = S().session.get();
  if (!s) return;
  r_clear();
  s->copy_pending = false;
  hd_session::clear_compositions(*s);
  hd_texture_pack_reset_tracking(s->beetle_pack);
  duck_texture_pack_reset_tracking(s->duck_pack);
}

void remember_restage(HdTextureSession* s, uint64_t rect) {
  // A rectangle already listed keeps its old place, so a repeated upload does not make it younger.
  for (uint64_t r : s->restage_uploads) {
    if (r == rect) return;
  }
  s->restage_uploads.push_back(rect);
  auto area = [&] {
    uint64_t a = 0;
    for (uint64_t r : s->restage_uploads) a += ((r >> 32) & 0xFFFF) * ((r >> 48) & 0xFFFF);
    return a;
  };
  // Drops the oldest entries until both limits hold, but keeps at least the newest. Two uploads of
  // 1024 x 300 add up to 614400 words, above 524288, so the first one goes.
  while (s->restage_uploads.size() > 1 && (s->restage_uploads.size() > kRestageMax || area() > kRestageArea))
    s->restage_uploads.erase(s->restage_uploads.begin());
}

// Strictly a Beetle-layout folder: Hashes.ini in it or beside it, or a
// name ending in "-texture-replacements".
bool beetle_signs(const std::string& root) {
  namespace fs = std::filesystem;
  // The error_code form of status keeps a missing or unreadable path from throwing; a failed
  // lookup counts as not there.
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    const fs::file_type t = fs::status(p, ec).type();
    return t != fs::file_type::none && t != fs::file_type::not_found;
  };
  const fs::path r(root);
  const std::string name = r.filename().string();
  const std::string suffix = "-texture-replacements";
  return exists(r / "Hashes.ini") || exists(r.parent_path() / "Hashes.ini") ||
         (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Builds the new session completely before touching the open one, so a failure on the way returns
// 0 and leaves the old session in place. Success returns 1 with the new session installed.
int configure(const char* root, int replacements, int dump, char* error, size_t error_size) {
  // An empty root closes the session, but only when neither feature is asked for; otherwise it is
  // an error and the open session stays.
  if (!root || !*root) {
    if (replacements || dump) {
      put(error, error_size, "Select an external texture-pack directory.");
      return 0;
    }
    gpu_hd_textures_shutdown();
    return 1;
  }
  auto fresh = std::make_unique<HdTextureSession>();
  fresh->root = root;
  fresh->replacements = replacements != 0;
  fresh->dump = dump != 0;
  // A folder that looks like the Beetle layout must load as one, and its error reaches the caller.
  // For other folders the attempt is only a probe: its message goes to a scratch buffer and a null
  // beetle_pack means the DuckStation layout.
  if (beetle_signs(fresh->root)) {
    if (!hd_texture_pack_create(fresh->root.c_str(), &fresh->beetle_pack, error, error_size)) return 0;
  } else {
    char scratch[256];
    hd_texture_pack_create(fresh->root.c_str(), &fresh->beetle_pack, scratch, sizeof scratch);
  }
  if (!fresh->beetle_pack) {
    namespace fs = std::filesystem;
    fs::path duck_root(fresh->root);
    // The user may pick the pack folder or its "replacements" subfolder: both "pack" and
    // "pack/replacements" lead to "pack/replacements" and "pack/dumps".
    if (duck_root.filename() == "replacements") duck_root = duck_root.parent_path();
    std::error_code ec;
    fs::create_directories(duck_root / "replacements", ec);
    if (!ec) fs::create_directories(duck_root / "dumps", ec);
    if (ec) {
      put(error, error_size, ec.message().c_str());
      return 0;
    }
  }
  // Created for a Beetle folder too, because the tracking hooks and the diagnostics use duck_pack
  // in either layout.
  if (!duck_texture_pack_create(fresh->root.c_str(), &fresh->duck_pack, error, error_size)) return 0;
  // Preloading happens while the old session is still installed. Its failures are only reported in
  // the log line and do not stop the new session from opening.
  if (fresh->replacements) {
    const auto t0 = std::chrono::steady_clock::now();
    TexturePreloadStats duck{}, beetle{};
    const uint64_t cap = 536870912ull;
    const int rd = duck_texture_pack_preload(fresh->duck_pack, cap, 4, &duck);
    // Both packs share one 512 MiB budget. If the first took 200 MiB, the second may use 312 MiB;
    // the comparison keeps the unsigned subtraction from wrapping when the first went over.
    const int rb = fresh->beetle_pack
                       ? hd_texture_pack_preload(fresh->beetle_pack, duck.bytes > cap ? 0 : cap - duck.bytes, 4, &beetle)
                       : 1;
    const auto t1 = std::chrono::steady_clock::now();
    // A pack with no images to preload prints nothing unless a preload returned an error.
    if (duck.total + beetle.total > 0 || rd < 0 || rb < 0) {
      const long long ms = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1000000;
      std::printf("tavrun: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB "
                  "preload cap, %d failed (%d worker errors); the rest decode on demand\n",
                  static_cast<int>(duck.preloaded + beetle.preloaded), static_cast<int>(duck.total + beetle.total),
                  (duck.bytes + beetle.bytes) / 1048576.0, ms,
                  rd < 0 || rb < 0 ? " (preload error)" : rd == 1 && rb == 1 ? " (complete)" : " (partial)",
                  static_cast<int>(duck.over_cap + beetle.over_cap), 512u, static_cast<int>(duck.failed + beetle.failed),
                  static_cast<int>(duck.worker_errors + beetle.worker_errors));
      std::fflush(stdout);
    }
  }
  // From here the old session is involved. An early return destroys only the fresh one, and the
  // old one goes on with its tracking, having lost just the renderer's cached textures.
  HdTextureSession* old = S().session.get();
  if (old) {
    r_clear();
    char message[256] = "";
    // Pending dumps are written out before the old pack can be destroyed; if that fails the switch
    // is called off and the error is kept in the old session for the diagnostics.
    if (duck_texture_pack_flush_dumps(old->duck_pack, message, sizeof message) < 0) {
      old->last_error = message;
      put(error, error_size, message);
      return 0;
    }
    // Upload records carry over only for the same folder and only from a session that had a
    // feature switched on, since an idle one may have missed uploads. With them, textures already
    // in VRAM can still be matched after a reload without being uploaded again.
    if ((old->replacements || old->dump) && old->root == fresh->root) {
      if (!duck_texture_pack_copy_tracking(fresh->duck_pack, old->duck_pack)) {
        put(error, error_size, "Could not preserve texture-upload tracking during reload.");
        return 0;
      }
    }
    if ((old->replacements || old->dump) && old->root == fresh->root && old->beetle_pack && fresh->beetle_pack) {
      void* blob = nullptr;
      size_t size = 0;
      // Beetle tracking moves through the same save and load calls as a save state; the blob
      // belongs to this function and is freed before the result is checked, so no path leaks it.
      if (!hd_texture_pack_tracking_state_save(old->beetle_pack, &blob, &size)) {
        put(error, error_size, "Could not save Beetle texture-upload tracking during reload.");
        return 0;
      }
      const int loaded = hd_texture_pack_tracking_state_load(fresh->beetle_pack, blob, size);
      std::free(blob);
      if (!loaded) {
        put(error, error_size, "Could not restore Beetle texture-upload tracking during reload.");
        return 0;
      }
      // The restage list describes the same VRAM contents as the records just moved, so it travels
      // with them.
      fresh->restage_uploads = old->restage_uploads;
    }
  }
  // Dumping alone also needs the mode on, because the renderer must offer its draws for textures
  // to be seen at all.
  r_mode(fresh->replacements ? 1 : (fresh->dump ? 1 : 0));
  r_clear();
  // The old session is moved aside and destroyed only after the new one is in place and the
  // renderer's cache has been cleared.
  std::unique_ptr<HdTextureSession> former = std::move(S().session);
  S().session = std::move(fresh);
  former.reset();
  // Bumped only once the switch has succeeded, so a failed configure leaves the number alone.
  ++S().generation;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(S().session->beetle_pack, &info);
  DuckTexturePackInfo dinfo;
  duck_texture_pack_get_info(S().session->duck_pack, &dinfo);
  // Replacement and ambiguity counts come from the Beetle pack when there is one; the ignored
  // count is the other pack's in both cases.
  const bool beetle = S().session->beetle_pack != nullptr;
  std::printf("tavrun: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", S().session->root.c_str(),
              static_cast<size_t>(beetle ? info.replacements : dinfo.replacements),
              static_cast<size_t>(beetle ? info.ambiguous : dinfo.ambiguous), static_cast<size_t>(dinfo.ignored));
  std::fflush(stdout);
  if (dinfo.diagnostic && *dinfo.diagnostic) std::fprintf(stderr, "tavrun: texture pack: %s\n", dinfo.diagnostic);
  return 1;
}

}  // namespace

// The HD-textures package opens its session while plugins activate, before
// start-up installs the renderer: the renderer learns the open session's
// mode here, or the OpenGL renderer would never offer a draw to it.
void gpu_hd_textures_set_renderer(const GpuHdTexturesRenderer* renderer) {
  // Only the pointer is kept, so the table must stay valid until another is set. Null is allowed
  // and turns the r_ helpers into no-ops.
  S().renderer = renderer;
  if (const HdTextureSession* s = S().session.get()) r_mode(s->replacements || s->dump ? 1 : 0);
}

// Changes with each successful configure and each shutdown, so a caller holding something from a
// session can compare numbers to learn that it is stale.
uint64_t gpu_hd_textures_generation(void) { return S().generation; }

// The error buffer is emptied first, so it holds text only when something went wrong. Exceptions
// such as a failed allocation end here as a message and a 0.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size) {
  if (error && error_size) error[0] = 0;
  try {
    return configure(root, replacements, dump, error, error_size);
  } catch (const std::exception& e) {
    put(error, error_size, e.what());
    return 0;
  }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
  if (error && error_size) error[0] = 0;
  HdTextureSession* s = S().session.get();
  if (!s) {
    put(error, error_size, "No texture-pack session is active.");
    return 0;
  }
  // A copy, because configure destroys the session that owns the original string. The same root is
  // what lets configure carry the tracking over.
  const std::string root = s->root;
  return gpu_hd_textures_configure(root.c_str(), s->replacements, s->dump, error, error_size);
}

// The mode goes off and the cache is cleared before the session dies, so the renderer is told to
// let go first. Calling it with no session open is harmless, though the generation still moves.
void gpu_hd_textures_shutdown(void) {
  r_mode(0);
  r_clear();
  std::unique_ptr<HdTextureSession> former = std::move(S().session);
  former.reset();
  ++S().generation;
}

// Open is weaker than active: a session with both replacements and dumping off is open but not
// active.
int gpu_hd_textures_open(void) { return S().session ? 1 : 0; }

// --- queries and hooks ---------------------------------------------------------------

int gpu_hd_textures_active(void) {
  const HdTextureSession* s = S().session.get();
  return s && (s->replacements || s->dump) ? 1 : 0;
}
int gpu_hd_textures_replacements_enabled(void) {
  const HdTextureSession* s = S().session.get();
  return s && s->replacements ? 1 : 0;
}
int gpu_hd_textures_dump_enabled(void) {
  const HdTextureSession* s = S().session.get();
  return s && s->dump ? 1 : 0;
}

// For a VRAM buffer with different contents: the old upload records would describe the wrong
// words, so they are dropped.
void gpu_hd_textures_set_vram(uint16_t* vram) {
  S().native_vram = vram;
  reset_tracking();
}

// Unlike gpu_hd_textures_set_vram this keeps all tracking, so the new address must hold the same
// contents as the old one.
void gpu_hd_textures_bind_vram(void* vram) { S().native_vram = static_cast<uint16_t*>(vram); }

namespace {

void invalidate_rect(unsigned x, unsigned y, int w, int h) {
  HdTextureSession* s = S().session.get();
  if (!s || w <= 0 || h <= 0) return;
  // A size beyond VRAM covers everything, so all tracking goes. The sizes left are at most 1024 x
  // 512 and fit the 16-bit casts below.
  if (w > 1024 || h > 512) {
    reset_tracking();
    return;
  }
  hd_texture_pack_invalidate(s->beetle_pack, x & 1023, y & 511, static_cast<unsigned>(w), static_cast<unsigned>(h));
  duck_texture_pack_invalidate(s->duck_pack, x & 1023, y & 511, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

}  // namespace

void gpu_hd_textures_begin_upload(unsigned x, unsigned y, int w, int h) { invalidate_rect(x, y, w, h); }
void gpu_hd_textures_invalidate(unsigned x, unsigned y, int w, int h) { invalidate_rect(x, y, w, h); }

void gpu_hd_textures_track_upload(unsigned x, unsigned y, unsigned w, unsigned h) {
  HdTextureSession* s = S().session.get();
  const uint16_t* vram = S().native_vram;
  // Call this after the words have been written to VRAM, since the hash is taken from native_vram
  // and not from the upload's own data.
  if (!s || !vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  // A full-VRAM upload replaces everything, so it is handled as a fresh start and not as one
  // texture.
  if (w == 1024 && h == 512) {
    reset_tracking();
    return;
  }
  std::vector<uint16_t> words;
  // If the words cannot be read, stale records would match the wrong texture, so tracking is reset
  // instead.
  if (!read_rect(vram, x, y, w, h, words)) {
    reset_tracking();
    return;
  }
  uint32_t crc = 0;
  hd_texture_pack_track_upload(s->beetle_pack, static_cast<int>(x & 1023), static_cast<int>(y & 511), w, h,
                               words.data(), words.size(), &crc);
  duck_texture_pack_track_upload(s->duck_pack, static_cast<uint16_t>(x & 1023), static_cast<uint16_t>(y & 511),
                                 static_cast<uint16_t>(w), static_cast<uint16_t>(h), vram, kVramWords);
  // Only uploads whose hash names a replacement in the pack are worth replaying later; the others
  // never enter the restage list.
  if (s->beetle_pack && hd_texture_pack_has_texture(s->beetle_pack, crc)) {
    try {
      remember_restage(s, pack_rect(x & 1023, y & 511, w, h));
    } catch (const std::bad_alloc&) {
      // The list only speeds up a restage; losing an entry loses nothing else.
    }
  }
}

// Call before the words move, with gpu_hd_textures_end_copy after it. A pending flag left by an
// earlier copy is dropped first, so an end cannot finish the wrong copy.
void gpu_hd_textures_begin_copy(unsigned src_x, unsigned src_y, unsigned dst_x, unsigned dst_y, unsigned w,
                                unsigned h) {
  HdTextureSession* s = S().session.get();
  const uint16_t* vram = S().native_vram;
  if (!s || !vram) return;
  s->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    reset_tracking();
    return;
  }
  hd_texture_pack_invalidate(s->beetle_pack, dst_x & 1023, dst_y & 511, w, h);
  // A positive result means the pack took the copy and waits for the end call. Otherwise the
  // destination is just invalidated, since its old records no longer describe what will be there.
  if (duck_texture_pack_begin_copy(s->duck_pack, src_x & 1023, src_y & 511, dst_x & 1023, dst_y & 511, w, h, vram,
                                   kVramWords) > 0)
    s->copy_pending = true;
  else
    duck_texture_pack_invalidate(s->duck_pack, dst_x & 1023, dst_y & 511, static_cast<uint16_t>(w),
                                 static_cast<uint16_t>(h));
}

void gpu_hd_textures_end_copy(void) {
  HdTextureSession* s = S().session.get();
  // Does nothing unless the begin call set the flag, so an end after a refused copy is harmless.
  if (!s || !s->copy_pending) return;
  s->copy_pending = false;
  // A negative result leaves the records in doubt, so all of them are dropped.
  if (duck_texture_pack_end_copy(s->duck_pack, S().native_vram, kVramWords) < 0) reset_tracking();
}

// Rebuilds Beetle tracking from VRAM as it is now: everything is reset, then each remembered
// rectangle is read and hashed again.
void gpu_hd_textures_restage(void) {
  HdTextureSession* s = S().session.get();
  if (!s) return;
  reset_tracking();
  const uint16_t* vram = S().native_vram;
  if (!s->beetle_pack || !vram) return;
  std::vector<uint16_t> words;
  for (uint64_t r : s->restage_uploads) {
    const unsigned x = r & 0xFFFF, y = (r >> 16) & 0xFFFF, w = (r >> 32) & 0xFFFF, h = (r >> 48) & 0xFFFF;
    if (!read_rect(vram, x, y, w, h, words)) continue;
    const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
    // The rectangle may have been overwritten since it was listed; it is tracked again only if its
    // present words still name a replacement.
    if (hd_texture_pack_has_texture(s->beetle_pack, crc))
      hd_texture_pack_track_upload(s->beetle_pack, static_cast<int>(x), static_cast<int>(y), w, h, words.data(),
                                   words.size(), nullptr);
  }
}

void gpu_hd_textures_reset_tracking(void) { reset_tracking(); }

// Kept in the shared state and not in the session, so the setting outlives a reload or a shutdown.
void gpu_hd_textures_suppress_dumps(int suppress) { S().dumps_suppressed = suppress != 0; }

void gpu_hd_textures_set_dump_enabled(int enabled) {
  HdTextureSession* s = S().session.get();
  if (!s || (enabled != 0) == s->dump) return;
  // The render thread is brought to rest before the flag and mode that its draws depend on are
  // changed.
  r_sync("hd_set_dump");
  int mode = 1;
  if (enabled) {
    // The hooks did not run while the session was inactive.
    if (!s->replacements) reset_tracking();
  } else {
    char message[256] = "";
    // Switching off writes the pending dumps first. If that fails, dump and the mode stay as they
    // were, so calling again retries the flush; meanwhile dump_failed makes the diagnostics report
    // dumping as off.
    if (duck_texture_pack_flush_dumps(s->duck_pack, message, sizeof message) < 0) {
      s->last_error = message;
      s->dump_failed = true;
      return;
    }
    // The mode stays on while replacements still need it.
    mode = s->replacements ? 1 : 0;
  }
  r_mode(mode);
  s->dump = enabled != 0;
  s->dump_failed = false;
}

// --- save states ----------------------------------------------------------------------

namespace {

// Low byte first on any host, so a saved state can move between machines: 2 is stored as 02 00 00
// 00.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because 128 or more shifted by 24 does
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Builds a chunk of a 16-byte header and the Beetle tracking blob: the tag at 0, version at 4, CRC
// of VRAM at 8, pack identity at 12, blob from 16. On success the caller owns the chunk, which
// comes from malloc; on failure the outputs are null and 0.
int gpu_hd_textures_residency_save(void** data, size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  HdTextureSession* s = S().session.get();
  if (!data || !size || !s || !s->beetle_pack || !S().native_vram) return 0;
  void* blob = nullptr;
  size_t blob_size = 0;
  if (!hd_texture_pack_tracking_state_save(s->beetle_pack, &blob, &blob_size)) return 0;
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(16 + blob_size));
  if (!chunk) {
    std::free(blob);
    return 0;
  }
  std::memcpy(chunk, "PHDR", 4);
  put_u32(chunk + 4, kResidencyVersion);
  // Ties the records to the exact VRAM contents they describe, so the load can refuse them for any
  // other picture.
  put_u32(chunk + 8, hd_texture_crc32_words_le(S().native_vram, kVramWords));
  put_u32(chunk + 12, hd_texture_pack_identity(s->beetle_pack));
  std::memcpy(chunk + 16, blob, blob_size);
  std::free(blob);
  *data = chunk;
  *size = 16 + blob_size;
  return 1;
}

// VRAM must already be restored when this is called, as its CRC is compared with the saved one. A
// refusal returns 0 before the tracking is touched.
int gpu_hd_textures_residency_load(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < 16) return 0;
  HdTextureSession* s = S().session.get();
  if (!s || !s->beetle_pack || !S().native_vram) return 0;
  if (std::memcmp(p, "PHDR", 4) != 0 || get_u32(p + 4) != kResidencyVersion) return 0;
  // The cheap header checks come before the CRC over all of VRAM.
  if (get_u32(p + 12) != hd_texture_pack_identity(s->beetle_pack)) return 0;
  if (get_u32(p + 8) != hd_texture_crc32_words_le(S().native_vram, kVramWords)) return 0;
  // The blob's structure is checked before the load that would change the live tracking.
  if (!hd_texture_pack_tracking_state_check(p + 16, size - 16)) return 0;
  return hd_texture_pack_tracking_state_load(s->beetle_pack, p + 16, size - 16);
}

// --- diagnostics ------------------------------------------------------------------------

void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out) {
  if (!out) return;
  *out = GpuHdTexturesDiag{};
  HdTextureSession* s = S().session.get();
  if (!s) {
    out->root = "";
    out->diagnostic = "";
    return;
  }
  // Draws change these counters, so the render thread is synced before they are read.
  r_sync("hd_diag");
  out->draw_queries = s->draw_queries;
  out->matched_draws = s->matched_draws;
  out->ready_draws = s->ready_draws;
  out->applied_draws = s->applied_draws;
  out->composition_hits = s->composition_hits;
  out->composition_builds = s->composition_builds;
  out->composition_pixels = s->composition_pixels;
  out->gl_uploads = s->gl_uploads;
  out->gl_evictions = s->gl_evictions;
  // Points into the session, so it is valid only until the session is replaced or closed.
  out->root = s->root.c_str();
  out->active = (s->replacements || s->dump) ? 1 : 0;
  out->replacements = s->replacements ? 1 : 0;
  out->dump = s->dump && !s->dump_failed ? 1 : 0;
  // 1 stands for the Beetle layout, 2 for the DuckStation one.
  out->format = s->beetle_pack ? 1 : 2;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(s->beetle_pack, &info);
  DuckTexturePackInfo dinfo;
  duck_texture_pack_get_info(s->duck_pack, &dinfo);
  out->replacement_count = s->beetle_pack ? info.replacements : dinfo.replacements;
  out->dumped_textures = dinfo.dumped;
  out->pending_dump_sources = dinfo.pending_sources;
  out->decoded_images = dinfo.decoded_images;
  out->decode_evictions = dinfo.decode_evictions;
  out->decoded_bytes = dinfo.decoded_bytes;
  // The pack's own message comes first, then the session's last error, joined by "; " when both
  // exist.
  std::string text = dinfo.diagnostic ? dinfo.diagnostic : "";
  if (!s->last_error.empty()) {
    if (!text.empty()) text += "; ";
    text += s->last_error;
  }
  // Handed-out texts stay valid for the session's life; the queue is capped
  // and repeats its last text once full rather than growing without end.
  if (s->diagnostic_texts.empty() || s->diagnostic_texts.back() != text) {
    if (s->diagnostic_texts.size() < kDiagnosticTexts) s->diagnostic_texts.push_back(text);
  }
  out->diagnostic = s->diagnostic_texts.back().c_str();
}

// Returns 0 with an empty text when no session is open.
unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* text, size_t text_size) {
  if (text && text_size) text[0] = 0;
  HdTextureSession* s = S().session.get();
  if (!s) return 0;
  return static_cast<unsigned>(
      hd_texture_pack_debug_uploads_at(s->beetle_pack, static_cast<unsigned>(x), static_cast<unsigned>(y), text, text_size));
}
