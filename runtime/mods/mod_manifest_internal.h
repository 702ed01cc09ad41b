// The manifest reader's shared pieces: the three ways a key is read
// (required, optional, lenient; state.toml is read with them too), the
// condition keys every conditional record shares, and the steps that live
// in the reader's other files. Every
// violation throws std::runtime_error with its one-line message; the
// reader's edge turns it into "<manifest path>: <message>".
#pragma once

#include <stdint.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

#include "config/read_limits.h"
#include "mods/mod_package.h"

namespace TavrunV4::manifest {

[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

// The document being read and what the steps share.
struct Reader {
  const toml::value& doc;
  ModPackage& p;
  int64_t format_version;
  bool feature_style;  // the top level has the key "feature"
};

// The value a (name, value) table gives a name; out is untouched when the
// table has no such name.
template <class E, size_t N>
bool value_of_name(const std::pair<const char*, E> (&table)[N], const std::string& name, E& out) {
  for (const auto& entry : table)
    if (name == entry.first) {
      out = entry.second;
      return true;
    }
  return false;
}

const toml::value* find_key(const toml::value& table, const char* key);
bool has_key(const toml::value& table, const char* key);

// Required: present with the type, else a type or missing-key error.
const toml::value& req_value(const toml::value& t, const char* key);
const toml::value& req_table(const toml::value& t, const char* key);
std::string req_string(const toml::value& t, const char* key);
int64_t req_int(const toml::value& t, const char* key);
bool req_bool(const toml::value& t, const char* key);
// Optional: the default when absent, a type error when present otherwise.
std::string opt_string(const toml::value& t, const char* key, const std::string& def);
// Lenient: the default when absent or of another type.
std::string len_string(const toml::value& t, const char* key, const std::string& def);
int64_t len_int(const toml::value& t, const char* key, int64_t def);
bool len_bool(const toml::value& t, const char* key, bool def);

// The entries of an array of tables (none when the key is absent); a value
// that is not an array, or an element that is not a table, is a type error.
std::vector<const toml::value*> table_array(const toml::value& doc, const char* key);
// A sub-table whose keys must all be among allowed: the first stray key in
// byte order fails with prefix followed by the key.
void check_known_keys(const toml::value& table, std::initializer_list<const char*> allowed, const std::string& prefix);

// "when_option" with "when_value" and the "when" table, judged against the
// options of feature; messages begin with context.
void read_conditions(const toml::value& entry, const ModPackage& p, const std::string& feature, ModConditions& out,
                     const char* context);

// A whole TOML file within the bounds of its format, parsed; a bound it
// breaks and its errors as one-line messages.
toml::value read_toml_file(const std::filesystem::path& path, const TavrunV4::ReadLimits& limits);

// A message of the TOML library on one line (it spans several, the source
// excerpt under a caret).
std::string one_line(const std::string& text);

// The owning feature of an entry: "feature" of a feature-style manifest,
// else the implicit "legacy".
std::string entry_feature(const Reader& r, const toml::value& entry);

void read_constraints(Reader& r);
void read_requirements(Reader& r);
void read_patches(Reader& r);
void read_overlays(Reader& r);
void read_plugins(Reader& r);
void read_derived_discs(Reader& r);
void check_host_only_features(Reader& r);

}  // namespace TavrunV4::manifest
