// Fixtures of the mod package tests: a scratch mods folder removed whole
// after each test, manifest texts built from a valid header, package
// records built in memory, and the ZIP writer (zip_writer.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "mods/mod_package.h"
#include "platform/crypto.h"
#include "zip_writer.h"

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

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The SHA-256 of bytes as 64 lower-case hex digits, taken by the
// platform's crypto library: an expected digest made apart from the mod
// code's own hash.
inline std::string libcrypto_sha256(const void* data, size_t size) {
  uint8_t d[32];
  EXPECT_EQ(plat_sha256(data, size, d), 1);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}
inline std::string libcrypto_sha256(const std::vector<uint8_t>& b) { return libcrypto_sha256(b.data(), b.size()); }
inline std::string libcrypto_sha256(const std::string& t) { return libcrypto_sha256(t.data(), t.size()); }

}  // namespace modfix
