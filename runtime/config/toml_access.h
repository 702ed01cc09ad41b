// Small accessors over toml11 values used by the readers. Type mismatches
// surface as toml11's own type_error; the strict readers let it through, the
// lenient ones catch it.
#pragma once

#include <cstdint>
#include <string>

#include <toml.hpp>

namespace TavrunV4 {

// The value of key in table t, or nullptr when absent. A t that is not a
// table gives toml11's type error.
inline const toml::value* toml_opt(const toml::value& t, const std::string& key) {
  const auto& table = t.as_table();
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// For a lenient reader: a section that is missing or is not a table.
inline const toml::value* toml_opt_table(const toml::value& t, const std::string& key) {
  if (!t.is_table()) return nullptr;
  const toml::value* v = toml_opt(t, key);
  return v && v->is_table() ? v : nullptr;
}

inline int64_t toml_int(const toml::value& v) { return toml::get<int64_t>(v); }
inline bool toml_bool(const toml::value& v) { return toml::get<bool>(v); }
inline std::string toml_str(const toml::value& v) { return toml::get<std::string>(v); }

}  // namespace TavrunV4
