// Fixtures of the mod package tests: a scratch mods folder removed whole
// after each test, manifest texts built from a valid header, and a ZIP
// writer whose records can be set by hand for hostile archives.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "mods/mod_package.h"

namespace modfix {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A valid manifest head: format_version, id, version, name and one target
// (written inline, so that top-level keys may follow).
inline std::string head(int format_version, const std::string& id = "demo.pkg", const std::string& version = "1.0.0") {
  return "format_version = " + std::to_string(format_version) + "\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"Demo\"\ntarget = [{ game_id = \"VLTD\" }]\n";
}

// One [[feature]] table.
inline std::string feature(const std::string& id, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\n" + extra;
}

// Package records built in memory, for the tests that need no manifest.
inline TavrunV4::ModFeature mem_feature(const std::string& id, bool on_by_default = false,
                                        const std::string& name = "") {
  TavrunV4::ModFeature f;
  f.id = id;
  f.name = name.empty() ? "Name " + id : name;
  f.default_enabled = on_by_default;
  return f;
}

// An integer option labelled "Label <id>".
inline TavrunV4::ModOption mem_int_option(const std::string& feature, const std::string& id, const std::string& def,
                                          int64_t min = -100, int64_t max = 100) {
  TavrunV4::ModOption o;
  o.feature = feature;
  o.id = id;
  o.label = "Label " + id;
  o.type = TavrunV4::ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.default_value = def;
  return o;
}

inline TavrunV4::ModConstraint mem_requires(const std::string& feature, const std::string& needed,
                                            const std::string& option = "", const std::string& value = "") {
  TavrunV4::ModConstraint c;
  c.feature = feature;
  c.kind = TavrunV4::ModConstraintKind::requires_feature;
  c.requires_feature = needed;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

inline TavrunV4::ModPackage mem_package(const std::string& id, const std::string& version,
                                        std::vector<TavrunV4::ModFeature> features) {
  TavrunV4::ModPackage p;
  p.id = id;
  p.version = version;
  p.features = std::move(features);
  return p;
}

// A scratch folder as a mods root.
class ModsFolder : public ScratchFolder {
 protected:
  ModsFolder() : ScratchFolder("tavrun_mods") {}
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path root() const { return fs::path(dir_); }
  // Writes <store>/<id>/<version>/manifest.toml and returns its folder.
  fs::path put_package(const std::string& store, const std::string& id, const std::string& version,
                       const std::string& manifest) const {
    const fs::path folder = root() / store / id / version;
    write_file(folder / "manifest.toml", manifest);
    return folder;
  }
};

// One entry of a test archive. The records are filled from the content
// unless a field is set by hand.
struct ZipItem {
  std::string name;
  std::vector<uint8_t> content;
  uint16_t method = 8;                // 0 stored, 8 deflate
  int level = 6;                      // deflate level (0: stored blocks)
  int strategy = Z_DEFAULT_STRATEGY;  // Z_FIXED: fixed-code blocks
  uint16_t flags = 0;
  bool set_crc = false;
  uint32_t crc = 0;
  bool set_sizes = false;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::vector<uint8_t> raw_payload;  // used as the payload when not empty
  bool use_raw_payload = false;
};

inline ZipItem text_item(const std::string& name, const std::string& text, uint16_t method = 8) {
  ZipItem it;
  it.name = name;
  it.content.assign(text.begin(), text.end());
  it.method = method;
  return it;
}

// Raw DEFLATE of bytes with zlib.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& bytes, int level, int strategy);

struct ZipOptions {
  bool set_count = false;
  uint16_t count = 0;  // the end record's entry count
  size_t comment = 0;  // length of the end record's comment
};

// A ZIP archive of the items: local headers, central directory, end record.
std::vector<uint8_t> build_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace modfix
