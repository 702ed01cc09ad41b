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

namespace TavrunV4 {

// A document that toml11 refused, or text that is not UTF-8.
struct TomlSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool valid_utf8(std::string_view text, size_t* bad_offset = nullptr);

// Parses TOML text; every refusal is a TomlSyntaxError with the reason.
toml::value parse_toml_text(const std::string& text, const std::string& name);

// Reads a whole file (std::runtime_error when it cannot be read).
std::string read_text_file(const std::filesystem::path& path);

}  // namespace TavrunV4
