// What a file of outside input may make its reader take, and the one way a
// reader reports a problem that repeats. Every text file the program or the
// launcher reads from the player's folders, a mod or a pack is read through
// here with the limits of its format: a size, a number of lines, a line
// length and, where the format has sections, a number of section headers.
// The shipped and written files are far inside them; the bounds stop a
// damaged or hostile file from growing the process, flooding the log or
// stalling the start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace TavrunV4 {

// settings.toml, input.ini, keybinds.ini, config.ini and the launcher's INI
// files. The shipped files are a few KiB; the longest value is a path.
constexpr size_t kConfigMaxFileBytes = 1u << 20;
constexpr size_t kConfigMaxLines = 20000;
constexpr size_t kConfigMaxLineBytes = 16384;
// Section headers of an INI file: five seats, a light gun and one
// [mapping.<guid>] per gamepad ever remembered, with room to spare.
constexpr size_t kConfigMaxSections = 1024;
// input.ini: one [mapping.<guid>] section per gamepad ever remembered.
constexpr size_t kConfigMaxDeviceSections = 256;
// Lines of one kind of problem shown before the rest are only counted.
constexpr size_t kConfigProblemsShown = 10;
// The most of a file's line a message quotes.
constexpr size_t kQuoteMaxBytes = 200;

// The limits of one format. sections counts the lines whose first byte
// after blanks is "[" (TOML tables and INI sections); 0 leaves them
// uncounted. holds ends the size refusal: "... more than the 4,194,304
// <holds> may hold".
struct ReadLimits {
  size_t file_bytes;
  size_t lines;
  size_t line_bytes;
  size_t sections;
  const char* holds;
};

inline constexpr ReadLimits kConfigFileLimits{kConfigMaxFileBytes, kConfigMaxLines, kConfigMaxLineBytes,
                                              kConfigMaxSections, "a configuration file"};
// game.toml: the shipped ones are under 10 KiB; a game's widescreen and
// recompiler site lists run to a few thousand entries, some on one line.
inline constexpr ReadLimits kGameConfigLimits{4u << 20, 100000, 256u << 10, 20000, "a game configuration"};
// A BIOS profile has the game configuration's recompiler tables.
inline constexpr ReadLimits kBiosProfileLimits{4u << 20, 100000, 256u << 10, 20000, "a BIOS profile"};
// regional-launch.toml (a profile per regional program) and
// europe-selection.toml (one disc path).
inline constexpr ReadLimits kRegionalFileLimits{64u << 10, 2000, 4096, 256, "a regional file"};
// A translation table: the game's whole script, and VRAM patches whose
// hex texts hold up to 1024 x 512 pixels of four digits each (2 MiB) on
// one line.
inline constexpr ReadLimits kTranslationTableLimits{16u << 20, 1000000, 4u << 20, 200000, "a translation table"};
// .tavrun.env and .env: a few KEY=value lines.
inline constexpr ReadLimits kEnvFileLimits{64u << 10, 2000, 4096, 0, "an environment file"};
// The launcher's moderation.ini: 512 entries of an id and a label, lines of
// at most 511 bytes.
inline constexpr ReadLimits kModerationListLimits{256u << 10, 4096, 511, 0, "a moderation list"};
// The launcher's network settings: three KEY=value lines of at most 319
// bytes.
inline constexpr ReadLimits kNetworkSettingsLimits{16u << 10, 64, 319, 0, "a network settings file"};
// A shader preset: a few dozen short lines of passes, inputs and uniforms.
inline constexpr ReadLimits kShaderPresetLimits{1u << 20, 20000, 16384, 0, "a shader preset"};
// A preset's shader file: GLSL, which a minifier may leave on one line.
inline constexpr ReadLimits kShaderSourceLimits{1u << 20, 100000, 1u << 20, 0, "a shader"};
// A texture pack's config.yaml: a few settings and one alias a line, each
// under 4096 bytes; a comment line is not held to the line bound.
inline constexpr ReadLimits kTexturePackConfigLimits{1u << 20, 100000, 4096, 0, "a texture pack's config.yaml"};
// A mod's manifest: options, resources, conditions and patches, whose
// expected and replaced bytes are hex texts of up to 4 MiB of data each on
// one line (a larger patch comes from a file beside the manifest).
inline constexpr ReadLimits kModManifestLimits{16u << 20, 1000000, 8u << 20, 200000, "a mod manifest"};
// mods/state.toml: one [[package]] and one [[feature]] table per choice.
inline constexpr ReadLimits kModStateLimits{4u << 20, 100000, 65536, 20000, "a mods state file"};
// <id>.options beside a game: name=value lines of a game's own options.
inline constexpr ReadLimits kGameOptionsFileLimits{64u << 10, 4096, 255, 0, "an options file"};
// The launcher's per-game settings INI: the size of a configuration file,
// and lines of at most 2,046 bytes, the longest its reader has always held
// (a 2,048-byte buffer less the newline and the NUL).
inline constexpr ReadLimits kLauncherSettingsLimits{kConfigMaxFileBytes, kConfigMaxLines, 2046, 0,
                                                    "a configuration file"};
// The program's window icon, a picture beside it: only its size and its
// sides are bounded.
inline constexpr ReadLimits kWindowIconLimits{4u << 20, 0, 0, 0, "a window icon"};
inline constexpr int kWindowIconMaxSide = 1024;

// 299990 -> "299,990".
std::string grouped_count(size_t n);

// At most kQuoteMaxBytes of text: a longer one is cut on a character
// boundary and ends in "…".
std::string quoted_excerpt(std::string_view text, size_t max_bytes = kQuoteMaxBytes);

// The problem lines of one reading of a file: the first
// kConfigProblemsShown go to the log as they come, the others are only
// counted, and finish() adds one line "tavrun: <what>: ... and 299,990
// more" (or "<tag> <what>: ..." for a reader whose lines begin with its own
// tag, "[pad_binds]"). Destruction finishes too.
class ProblemLines {
 public:
  explicit ProblemLines(std::string what, size_t shown = kConfigProblemsShown);
  ProblemLines(std::string what, size_t shown, const std::string& tag);
  ~ProblemLines();
  ProblemLines(const ProblemLines&) = delete;
  ProblemLines& operator=(const ProblemLines&) = delete;

  void add(const std::string& line);
  // A reader stopping at a bound says so always, past the cap too.
  void stop(const std::string& line);
  void finish();
  size_t count() const { return count_; }

 private:
  std::string head_;
  size_t shown_;
  size_t count_ = 0;
  bool finished_ = false;
};

// The text of a file of at most max_bytes. 0 when read, else the errno
// (ENOENT: missing, EISDIR: a folder); EFBIG when the file is larger, and
// then nothing of it is kept.
int read_limited_text(const std::filesystem::path& path, size_t max_bytes, std::string* text);

// read_limited_text with the configuration files' bound.
int read_config_text(const std::filesystem::path& path, std::string* text);

// "input.ini is 2,000,000 bytes, more than the 1,048,576 a configuration
// file may hold".
std::string too_large_text(const std::string& name, const std::filesystem::path& path, const ReadLimits& limits);
std::string config_too_large_text(const std::string& name, const std::filesystem::path& path);

// The first of the limits' line bounds that the text breaks, after name:
// "game.toml line 4 is 300,000 bytes long, more than the 262,144 a line may
// hold", "game.toml has more than 100,000 lines", "game.toml has more than
// 20,000 sections"; empty when the text keeps them all.
std::string text_bounds_broken(const std::string& name, std::string_view text, const ReadLimits& limits);

// The one read of a whole file of a format: read within the size bound and
// checked against the line bounds. Empty when *text holds the file, else
// why it was refused, naming it: "cannot open <name> (No such file or
// directory)", "<name> is a folder", or a bound as above (*text then holds
// nothing).
std::string read_text_within(const std::filesystem::path& path, const std::string& name, const ReadLimits& limits,
                             std::string* text);

// The line problems of a bounded reading: a line longer than the limits'
// line_bytes is passed over, and reading stops after their lines; each
// says so once in problems. name heads the lines ("input.ini").
struct ConfigLineBounds {
  const std::string& name;
  ProblemLines& problems;
  const ReadLimits& limits = kConfigFileLimits;
  bool stopped = false;
  // Whether line number n (from 1) of the given length is read.
  bool take(int n, size_t length);
};

// Calls line(number, text) for each line (the newline removed) that the
// bounds let through.
template <typename F>
void for_each_config_line(std::string_view text, ConfigLineBounds& bounds, F line) {
  size_t at = 0;
  int n = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(at, end - at);
    at = end + 1;
    if (!bounds.take(++n, l.size())) {
      if (bounds.stopped) return;
      continue;
    }
    line(n, l);
  }
}

}  // namespace TavrunV4
