// The preload of a DuckStation-layout pack: every usable replacement image
// is read, probed, charged against the cap and decoded on the preload pool,
// then pinned in the worker's decode table so that draws never wait for
// it. The table's lock is held only to choose candidates and to install.
#include <atomic>
#include <new>

#include "duck_texture_internal.h"
#include "textures/texture_image_decode.h"
#include "textures/texture_preload.h"

namespace fs = std::filesystem;

namespace {

enum Status : uint8_t { kUntouched = 0, kLoaded = 1, kBroken = 2, kOverCap = 3 };

}  // namespace

// Returns 1 when every usable entry is pinned, 0 when some are not, and -1 for a null pack, a cap
// below what is already pinned, or an exception. The stats are filled in the last two cases as
// well.
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t byte_cap, uint32_t workers, TexturePreloadStats* stats) {
  TexturePreloadStats rec{};
  if (stats) *stats = rec;
  if (!pack) return -1;
  duck_tex::Worker& w = pack->worker;
  uint64_t pinned_bytes = 0;
  std::unique_lock<std::mutex> lock(w.mutex, std::defer_lock);
  auto report = [&] {
    // Failed is the remainder, so it also covers entries skipped at install: 10 in total with 7
    // preloaded and 1 over the cap gives 2.
    rec.failed = rec.total - rec.preloaded - rec.over_cap;
    rec.bytes = pinned_bytes;
    if (stats) *stats = rec;
  };
  try {
    lock.lock();
    const uint64_t budget = w.decode_budget;
    // Images pinned by an earlier call count against this call's cap.
    for (const auto& [n, d] : w.decodes)
      if (d.pinned && d.image) pinned_bytes += d.image->rgba.size();
    std::vector<uint64_t> candidates;
    for (uint64_t i = 0; i < pack->entries.size(); ++i) {
      if (pack->entries[i].ambiguous) continue;
      ++rec.total;
      // Decode table keys are the entry index plus one, since 0 is refused as an entry number.
      const auto it = w.decodes.find(i + 1);
      if (it != w.decodes.end() && it->second.pinned) ++rec.preloaded;
      else candidates.push_back(i + 1);
    }
    if (byte_cap < pinned_bytes) {
      report();
      return -1;
    }
    lock.unlock();
    const uint64_t limit = byte_cap - pinned_bytes;
    std::atomic<uint64_t> reserved{0};
    // Sized before the run and never resized: a task writes only element i of these three vectors,
    // so they need no lock.
    std::vector<uint8_t> status(candidates.size(), kUntouched);
    std::vector<std::shared_ptr<const duck_tex::Image>> slots(candidates.size());
    std::vector<std::string> why(candidates.size());  // what kept a broken image out
    const uint64_t errors = psx_texpreload::run(candidates.size(), workers, [&](uint64_t i) {
      // Set first, so an early return or an exception leaves the image counted as broken.
      status[i] = kBroken;
      std::vector<uint8_t> bytes;
      if (!duck_tex::read_image_file(pack->entries[candidates[i] - 1].path, bytes)) {
        why[i] = "cannot read it (empty, over 64 MiB or not a readable file)";
        return;
      }
      TextureImageProbe probe;
      std::string error;
      if (!texture_image_probe(bytes.data(), bytes.size(), budget, probe, error)) {
        why[i] = error;
        return;
      }
      const uint64_t d = uint64_t(uint32_t(probe.width)) * probe.height * 4;
      // Claims d bytes before decoding, so parallel tasks cannot pass the cap together. With a
      // limit of 10 and d of 4, a seen of 6 passes and makes 10, while 8 is over the cap. Testing
      // limit < d first keeps the subtraction from wrapping, and a failed exchange reloads seen.
      uint64_t seen = reserved.load();
      do {
        if (limit < d || limit - d < seen) {
          status[i] = kOverCap;
          return;
        }
      } while (!reserved.compare_exchange_weak(seen, seen + d));
      try {
        DecodedTextureImage decoded;
        // The output must be exactly the d bytes claimed, or the reservation would not match what
        // gets pinned.
        if (!texture_image_decode(bytes.data(), bytes.size(), d, decoded, error) || decoded.rgba.size() != d) {
          why[i] = error.empty() ? "decoded size differs from its header" : error;
          reserved.fetch_sub(d);
          return;
        }
        auto image = std::make_shared<duck_tex::Image>();
        image->width = uint32_t(decoded.width);
        image->height = decoded.height;
        image->rgba = std::move(decoded.rgba);
        slots[i] = std::move(image);
        status[i] = kLoaded;
      } catch (...) {
        reserved.fetch_sub(d);
        throw;
      }
    });
    rec.worker_errors = uint32_t(errors);
    // Each image that failed is named with its reason, not only counted.
    for (size_t i = 0; i < candidates.size(); ++i)
      if (status[i] == kBroken && !why[i].empty())
        duck_tex::note(*pack, "replacement image not loaded: " +
                                  fs::path(pack->entries[candidates[i] - 1].path)
                                      .lexically_relative(pack->replacements_dir)
                                      .string() +
                                  ": " + why[i]);
    lock.lock();
    bool first_install = pinned_bytes == 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (status[i] == kOverCap) ++rec.over_cap;
      if (status[i] != kLoaded) continue;
      // Fault mode 3 raises an allocation failure at the first install, when nothing was pinned
      // before, to reach the -1 path.
      if (first_install && psx_texpreload::fault_mode() == 3) throw std::bad_alloc();
      first_install = false;
      auto it = w.decodes.find(candidates[i]);
      if (it != w.decodes.end()) {
        duck_tex::Decode& d = it->second;
        // An on-demand request that took the entry meanwhile keeps it.
        if (d.pinned || d.state == duck_tex::kQueued || d.state == duck_tex::kDecoding) continue;
        // A pinned image is charged to the cap and not to decoded_bytes, so the unpinned one it
        // replaces leaves that sum. Otherwise eviction would go on making room for bytes no longer
        // held.
        if (d.state == duck_tex::kReady && d.image) w.decoded_bytes -= d.image->rgba.size();
      } else {
        it = w.decodes.emplace(candidates[i], duck_tex::Decode{}).first;
      }
      duck_tex::Decode& d = it->second;
      d.state = duck_tex::kReady;
      d.path = pack->entries[candidates[i] - 1].path;
      d.image = slots[i];
      d.last_use = ++w.use_tick;
      d.pinned = true;
      pinned_bytes += d.image->rgba.size();
      ++rec.preloaded;
      // Keeps pinned records out of the worker's limit on unpinned ones.
      ++w.pinned_count;
      ++w.decoded_images;
    }
    report();
    return rec.preloaded == rec.total ? 1 : 0;
  } catch (...) {
    report();
    return -1;
  }
}
