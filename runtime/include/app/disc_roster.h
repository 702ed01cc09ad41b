// The disc set of a game: every disc image of the set in set order, their
// boot serials, and the disc numbers this program boots (the set's other
// discs are booted by sibling programs). Paths and serials are compared
// through keys; nothing here reports an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Filled once from game.toml [game] discs, disc_serials and program_discs.
extern std::vector<std::filesystem::path> g_disc_metadata_roster;
extern std::vector<std::string> g_disc_serials;
extern std::vector<int32_t> g_program_discs;  // 1-based; empty: every disc

namespace TavrunV4 {

// Absolute, lexically normal, without extension, '/' separators, ASCII
// upper case: a cue sheet and its track file of one name share a key.
std::string disc_roster_key(std::filesystem::path path);
// "ABCD-12345" for a serial of four letters and five digits (punctuation
// and a ";1" suffix dropped, a fifth-place letter after a known prefix
// dropped), else the whole text upper-cased.
std::string disc_roster_serial_key(const std::string& serial);
// The non-empty serials for a message, joined by ", ".
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
// 0-based roster position by key, then by a unique file stem; -1 when
// absent or ambiguous.
int32_t disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
// The discs this program boots, in the list's order.
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& roster,
                                                              const std::vector<int32_t>& program_discs);
// The serial the disc at path must carry; empty when none is required.
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const std::filesystem::path& path,
                                        const std::string& fallback);

}  // namespace TavrunV4

// The image at path is a disc of the set that this program does not boot.
bool disc_belongs_to_other_program(const std::filesystem::path& path);
// The image to mount for a chosen path (the owning cue sheet of a track
// file, a sibling image, or the path itself).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
// A remembered path, relative ones taken against base, normalised for
// launch; empty for an empty entry.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);
// The path the drive mounts this session: a disc derived by the mod plan
// when there is one ("tavrun: stock disc remains ..."), else path.
std::string session_disc_path(const std::filesystem::path& path);
