// Cue sheets: the image files a ".cue" names and its track list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TavrunV4 {

struct CueFileRef {
  std::string name;                // as written in the sheet
  std::filesystem::path resolved;  // empty when the name leaves the cue folder
  bool link_leads_outside = false; // the name lies in the folder, but a link on the way leads out
  bool binary = false;             // type word BINARY (any case)
  bool exists = false;             // resolved names a regular file
};

struct CueTrack {
  int32_t number = 0;
  bool audio = false;
  uint64_t file_index = 0;  // FILE in force at the track's INDEX 01
  int32_t index01 = 0;      // sectors from the start of the file
  int32_t index00 = 0;      // meaningful only with has_index00
  bool has_index00 = false;
  int32_t pregap = 0;       // PREGAP sectors (0 = none)
  int32_t postgap = 0;      // POSTGAP sectors (0 = none)
  int32_t sector_size = 0;  // 2048, 2336 or 2352; 0 = not given
};

struct CueSheet {
  bool opened = false;
  std::vector<CueFileRef> files;
  std::vector<CueTrack> tracks;

  // Opened, at least one FILE, and every FILE BINARY and present.
  bool usable() const;
  bool has_non_binary_file() const;
  // File index of the first data track (0 when none).
  uint64_t data_file_index() const;
};

// Limits of what a sheet may hold; a real disc has at most 99 tracks.
constexpr uint64_t kCueMaxBytes = 1u << 20;
constexpr size_t kCueMaxFiles = 99;
constexpr size_t kCueMaxTracks = 99;

// Never throws for file content; a sheet that cannot be opened (missing, not
// a regular file, larger than kCueMaxBytes) comes back with opened = false.
CueSheet parse_cue_sheet(const std::filesystem::path& cue);

// Resolves a FILE name against the cue folder, matching the last component
// without regard to case when the exact name is missing. Only names inside
// the folder resolve: an absolute path, a network path, a ".." component or
// a link (of the file or of a folder on the way) that leads out of the
// folder gives an empty path. *link_leads_outside (may be null) is set when
// only a link made it leave.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name,
                                                bool* link_leads_outside = nullptr);

// true when the path's extension equals ext (with its dot) ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace TavrunV4
