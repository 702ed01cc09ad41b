// Reading TOML safely: text is checked to be UTF-8 and shallow enough
// before toml11 sees it (toml11 misreads some invalid sequences and
// recurses without limit), so every TOML file of the program is read
// through here.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "config/read_limits.h"

namespace TavrunV4 {

// A document that toml11 refused, or text that is not UTF-8.
struct TomlSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool valid_utf8(std::string_view text, size_t* bad_offset = nullptr);

// Parses TOML text; every refusal is a TomlSyntaxError with the reason, a
// line it quotes cut to kQuoteMaxBytes.
toml::value parse_toml_text(const std::string& text, const std::string& name);

// Whether two documents hold the same keys and values (tables in any order,
// a NaN equal to a NaN).
bool toml_same_document(const toml::value& a, const toml::value& b);

// Reads a whole file within its format's limits; std::runtime_error naming
// the file and why when it cannot be read or breaks a bound.
std::string read_text_file(const std::filesystem::path& path, const ReadLimits& limits);

}  // namespace TavrunV4
