// What every disc reader fuzz target checks of an image the reader opened:
// the layout it hands out lies inside the image, and a refusal says why.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/iso_reader.h"

namespace discfuzz {

// A refusal without a reason leaves the player with nothing to act on.
inline void require_reason(bool refused, const std::string& why) {
  if (refused && why.empty()) std::abort();
}

// Every track starts inside the image after its pregap, unless the reader
// warned that the track lies past the end of its file (a copy cut short).
// Tracks are found by number; an absent one reads as starting at 0, which
// says nothing and is passed over.
inline void require_tracks_inside(const PS1::ISOReader& r) {
  const uint32_t n = r.GetSectorCount();
  for (int number = 1; number <= 99; ++number) {
    if (r.TrackStartLBA(number) == 0 && r.TrackPregapLBA(number) == 0) continue;
    if (r.TrackPregapLBA(number) > r.TrackStartLBA(number)) std::abort();
    if (r.TrackStartLBA(number) < n) continue;
    bool warned = false;
    const std::string head = "track " + std::to_string(number) + " starts at sector ";
    for (const std::string& w : r.LayoutWarnings()) warned = warned || w.rfind(head, 0) == 0;
    if (!warned) std::abort();
  }
}

// The ISO 9660 entries of one listing: each extent lies inside the image.
inline void require_extents_inside(const PS1::ISOReader& r, const std::vector<PS1::ISOFileEntry>& list) {
  const uint64_t n = r.GetSectorCount();
  for (const PS1::ISOFileEntry& e : list)
    if (uint64_t{e.lba} + (uint64_t{e.size} + PS1::kCookedSectorBytes - 1) / PS1::kCookedSectorBytes > n) std::abort();
}

}  // namespace discfuzz
