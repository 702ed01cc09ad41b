// discexe: identifies a disc image (cue sheet with its tracks, bare image or
// CHD) and the PS-X EXE it boots, for the project's code-generator tool.
//
//   discexe --disc IMAGE [--extract OUT]
//
// Prints one JSON object on standard output: "ok", "error", "serial",
// "region", "volume_id", "tracks", "toc_fingerprint", "boot_file",
// "boot_size" and "boot_sha256" (of the whole executable, header included).
// With --extract the executable is written to OUT (atomically). Exit code 0
// when the image opened and its boot executable was read (and written), 1
// otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kExeHeaderBytes = 2048;

std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

int finish(nlohmann::json& out, const std::string& error) {
  out["ok"] = error.empty();
  out["error"] = error;
  std::printf("%s\n", out.dump().c_str());
  if (!error.empty()) std::fprintf(stderr, "discexe: %s\n", error.c_str());
  return error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string disc, extract;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--disc" && i + 1 < argc) disc = argv[++i];
    else if (a == "--extract" && i + 1 < argc) extract = argv[++i];
    else {
      std::fprintf(stderr, "usage: discexe --disc IMAGE [--extract OUT]\n");
      return 2;
    }
  }
  nlohmann::json out = nlohmann::json::object();
  if (disc.empty()) return finish(out, "no disc image given");
  const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(disc, "", 0, false, false, nullptr);
  out["serial"] = id.boot_serial;
  out["region"] = id.region;
  out["volume_id"] = id.volume_id;
  out["tracks"] = id.track_count;
  out["toc_fingerprint"] = id.toc_fingerprint;
  if (!id.toc_opened) return finish(out, id.error.empty() ? "the disc image could not be opened" : id.error);

  // The boot file as SYSTEM.CNF names it; the reader checks its size
  // against the disc before anything is read.
  std::string name;
  uint32_t body_size = 0;
  uint8_t* body = psx_read_disc_boot_image("", disc.c_str(), &body_size, &name);
  if (!body) return finish(out, "the disc has no readable boot executable (SYSTEM.CNF)");
  std::free(body);
  const TavrunV4::DiscPathResolution res = TavrunV4::resolve_disc_path(disc);
  PS1::ISOReader reader;
  std::vector<uint8_t> exe(size_t{body_size} + kExeHeaderBytes);
  if (!reader.Open(res.mount_path.string()) || reader.ReadFile(name, exe.data(), exe.size()) != exe.size())
    return finish(out, "the boot executable " + name + " could not be read");
  const size_t slash = name.find_last_of('/');
  out["boot_file"] = slash == std::string::npos ? name : name.substr(slash + 1);
  out["boot_size"] = exe.size();
  if (std::memcmp(exe.data(), "PS-X EXE", 8) != 0) return finish(out, "the boot file " + name + " is not a PS-X EXE");
  uint8_t digest[32];
  if (!plat_sha256(exe.data(), exe.size(), digest)) return finish(out, "SHA-256 failed");
  out["boot_sha256"] = hex(digest, sizeof digest);
  if (!extract.empty()) {
    std::string why;
    if (!plat_file_replace_atomic(extract.c_str(), exe.data(), exe.size(), nullptr, &why))
      return finish(out, "cannot write " + extract + ": " + why);
  }
  return finish(out, "");
}
