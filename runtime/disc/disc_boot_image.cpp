// Boot executable reader: the body of the PS-X EXE a disc boots.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "disc/disc_identity.h"

namespace {

constexpr uint32_t kExeHeaderBytes = 2048;
constexpr size_t kBootPathMax = 65;

std::string last_component(const std::string& s) {
  const size_t k = s.find_last_of("/\\");
  return k == std::string::npos ? s : s.substr(k + 1);
}

// Lists paths in the order they are tried: the hint's file name, that name with its parent folder,
// then the path in SYSTEM.CNF and its file name. The hint a/b/C.EXE gives C.EXE, then b/C.EXE.
std::vector<std::string> candidates(const std::string& hint, PS1::ISOReader& reader) {
  std::vector<std::string> out;
  if (!hint.empty()) {
    const std::string last = last_component(hint);
    out.push_back(last);
    const size_t k = hint.find_last_of("/\\");
    if (k != std::string::npos && k > 0) {
      const std::string head = hint.substr(0, k);
      const std::string dir = last_component(head);
      if (!dir.empty()) out.push_back(dir + "/" + last);
    }
  }
  std::vector<uint8_t> cnf(2048, 0);
  const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), 2047);
  if (got > 0) {
    const std::string text(reinterpret_cast<const char*>(cnf.data()), static_cast<size_t>(got));
    std::string lower = text;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // lower has the same length as text, so a position found in it is used to read the path from
    // text in its original case.
    size_t p = lower.find("cdrom:");
    if (p != std::string::npos) {
      p += 6;
      while (p < text.size() && (text[p] == '\\' || text[p] == '/')) ++p;
      std::string path;
      while (p < text.size() && path.size() < kBootPathMax) {
        const char c = text[p++];
        // Ending at ';' drops the version suffix: cdrom:\DIR\GAME.EXE;1 yields DIR/GAME.EXE, then
        // GAME.EXE as a second try.
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        path += c == '\\' ? '/' : c;
      }
      if (!path.empty()) {
        out.push_back(path);
        if (path.find('/') != std::string::npos) out.push_back(last_component(path));
      }
    }
  }
  return out;
}

}  // namespace

// On success the caller owns the returned block and must release it with free(). On failure the
// result is null, the reason goes to why if given, and size_out and name_out are not written.
uint8_t* psx_read_disc_boot_image(const char* boot_hint, const char* disc_path, uint32_t* size_out,
                                  std::string* name_out, std::string* why) {
  std::string scratch;
  std::string& reason = why ? *why : scratch;
  reason.clear();
  if (!disc_path || !*disc_path) {
    reason = "no disc image";
    return nullptr;
  }
  try {
    PS1::ISOReader reader;
    if (!reader.Open(disc_path)) {
      reason = reader.LastError();
      return nullptr;
    }
    PS1::ISOFileEntry chosen;
    std::string chosen_name;
    for (const std::string& c : candidates(boot_hint ? boot_hint : "", reader)) {
      PS1::ISOFileEntry e;
      // An empty candidate, which a hint ending in a slash produces, is skipped, and so is a
      // directory with a matching name.
      if (!c.empty() && reader.FindFile(c, &e) && !e.directory) {
        chosen = e;
        chosen_name = c;
        break;
      }
    }
    if (chosen_name.empty()) {
      reason = "the disc names no boot executable that it holds";
      return nullptr;
    }
    if (chosen.size <= kExeHeaderBytes) {
      reason = "the boot executable " + chosen_name + " holds no more than its header";
      return nullptr;
    }
    // The size comes from the directory record: an executable larger than
    // any console could load, or reaching past the disc, is refused.
    const uint64_t sectors = (uint64_t{chosen.size} + 2047) / 2048;
    if (chosen.size > PS1::kIsoMaxBootFileBytes || uint64_t{chosen.lba} + sectors > reader.GetSectorCount()) {
      reason = "the boot executable " + chosen_name + " is larger than a console loads or reaches past the disc";
      return nullptr;
    }
    auto* whole = static_cast<uint8_t*>(std::malloc(chosen.size));
    if (!whole) {
      reason = "no memory for the boot executable";
      return nullptr;
    }
    const uint64_t got = reader.ReadFile(chosen_name, whole, chosen.size);
    // At least one body byte must have arrived, otherwise the subtraction below could wrap or
    // realloc be asked for zero bytes.
    if (got <= kExeHeaderBytes) {
      std::free(whole);
      reason = "the boot executable " + chosen_name + " cannot be read";
      return nullptr;
    }
    // The body moves down over the header; a shrink that fails keeps the block.
    const size_t body = static_cast<size_t>(got - kExeHeaderBytes);
    std::memmove(whole, whole + kExeHeaderBytes, body);
    auto* out = static_cast<uint8_t*>(std::realloc(whole, body));
    if (!out) out = whole;
    // The size reported is the bytes read less the header, not the directory record's figure: 6144
    // bytes read give 4096.
    if (size_out) *size_out = static_cast<uint32_t>(body);
    if (name_out) *name_out = chosen_name;
    return out;
  } catch (...) {
    reason = "the disc image cannot be read";
    return nullptr;
  }
}
