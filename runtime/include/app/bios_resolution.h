// Which BIOS the game boots through: a BIOS name or path turned into a ROM
// file, the file matched to a registered backend by size and CRC-32, the
// choice between the player's BIOS and the built-in one, and the messages
// on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bios_backend.h"

extern bool s_openbios_allowed;          // game.toml [runtime] openbios
extern std::string s_bundled_bios_rel;   // "bios/openbios.bin"

namespace TavrunV4 {
// The model token of a file name: "SCPH1001" for bios-scph1001.BIN.
std::string bios_model_token(const std::filesystem::path& path);
// A missing ROM path resolved to a sibling .bin/.rom of the same token.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);
}  // namespace TavrunV4

std::filesystem::path resolve_bios_path(const char* name, const char* argv0);
// The registered backend for the file's size and CRC-32, or null.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out,
                                            uint64_t* size_out);
std::string bios_accepted_images();
// A backend for the file is active afterwards ("BIOS Mismatch" otherwise).
bool validate_bios_for_launch(const std::filesystem::path& path);
// The BIOS in use, or empty (start-up then refuses).
std::filesystem::path resolve_bios_for_runtime(const char* requested, const char* argv0, bool explicit_request);
std::filesystem::path discover_retail_bios_near(const char* argv0);
void psx_expected_bios_label(void);
const char* psx_expected_bios_label_text(void);
