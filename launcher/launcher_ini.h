// The launcher's one INI key writer: sets one key of one section in a
// small configuration file shared with the runtime and the player, and
// leaves every other byte of every other line as it stood (comments, blank
// lines, other sections and keys, their spelling and spacing). Only line
// ends change: a carriage return before a line feed goes, so the file comes
// back with plain line feeds.
//
// Each call reads the whole file and writes it back through a temporary
// file, fsync and rename, so a crash or a full disk leaves the old file.
// Launcher UI thread only; two writers on one file lose each other's edits.
#pragma once

#include <string>
#include <vector>

// The longest key line ("key = value") and section header ("[name]") the
// writer produces; longer ones are refused rather than cut.
constexpr size_t kLauncherIniLineMax = 767;
constexpr size_t kLauncherIniHeaderMax = 95;

// Sets key to value (absent: nothing after " = ") in section of the file at
// path, creating the file, the section or the key as needed. Section and
// key are found ignoring ASCII letter case and keep the file's spelling; a
// commented "# key = ..." line is revived when the section has no active
// one. Returns true when the file now holds the line. false, with the file
// untouched: the file exists but cannot be read, the write fails, a text
// holds a line break, or the line or header would be too long.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// Reads the whole file in binary within the configuration files' bounds
// (config/read_limits.h): 1 read, 0 missing (which callers take for an
// empty file), -1 the file exists but cannot be read or breaks a bound
// (which they must never replace); why (may be null) then says which,
// naming the file: "cannot read <path> (Permission denied)", "<path> is
// 2,000,000 bytes, more than the 1,048,576 a configuration file may hold".
int launcher_ini_read_file(const char* path, std::string* text, std::string* why = nullptr);

// Writes the lines, each ended by a line break, over the file at path in
// one atomic replace. On failure names the file and the reason on standard
// error after "[tag] " and returns false; the caller keeps its change in
// memory until the launcher closes.
bool launcher_ini_write_lines(const char* path, const std::vector<std::string>& lines, const char* tag);

// The same edit on the text of a file (empty: no file), for readers that
// check a rewrite without a disk: the new text, or false as above.
bool launcher_ini_kv_edit(const std::string& text, const char* section, const char* key, const char* value,
                          std::string* out);
