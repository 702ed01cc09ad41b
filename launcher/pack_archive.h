// Toolchain packs: ZIP archives unpacked into a staging folder.
//
// Every entry is checked before anything is written: a name that is
// absolute, holds a ".." element, a backslash or a NUL, a symbolic link
// whose target leaves the staging folder, or an entry of another kind
// (devices, pipes) refuses the whole archive, and nothing is unpacked.
// Files are created exclusively (never through an existing link) with at
// most the permission bits 0755.
#pragma once

#include <string>

// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it
// cannot be read.
std::string pack_file_sha256(const std::string& path);

// Unpacks the archive into the folder (which must exist and be empty).
// 1 done; 0 with the reason in error (nothing written when the archive was
// refused; a partial tree when a write failed midway, which the caller
// removes with its staging folder).
int pack_unzip(const std::string& archive, const std::string& folder, std::string* error);
