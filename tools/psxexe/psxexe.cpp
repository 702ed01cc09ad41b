// psxexe: converts a linked guest ELF into a PS-X EXE and writes the list
// of function entries from its symbol table for the code generator.
//
//   psxexe --elf in.elf --exe out.exe [--symbols out.syms] [--region text]
//          [--stack addr]
//
// The symbol list has one function per line, "AAAAAAAA SSSSSSSS name":
// entry address and size in hex. Addresses are masked to 32 bits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "psxexe_format.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "psxexe: %s\n", msg.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Written to a temporary name beside the target, then moved over it.
bool write_file(const std::string& path, const void* data, size_t size) {
  return plat_file_replace_atomic(path.c_str(), data, size, nullptr, nullptr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string elf_path, exe_path, syms_path, region = psxexe::kDefaultRegion;
  uint32_t stack = 0x801FFF00;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return fail("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "--elf") elf_path = v;
    else if (a == "--exe") exe_path = v;
    else if (a == "--symbols") syms_path = v;
    else if (a == "--region") region = v;
    else if (a == "--stack") stack = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    else return fail("unknown option " + a);
  }
  if (elf_path.empty() || exe_path.empty()) return fail("usage: psxexe --elf in --exe out [--symbols list]");
  if (region.size() >= psxexe::kHeaderSize - psxexe::kRegionOffset) return fail("region text too long");

  std::vector<uint8_t> bytes;
  if (!read_file(elf_path, bytes)) return fail("cannot read " + elf_path);
  psxexe::Elf elf;
  std::string err;
  if (!psxexe::parse_elf(std::move(bytes), elf, err)) return fail(elf_path + ": " + err);
  // One load segment only: a stray segment (at address 0, say) would make
  // the image cover gigabytes.
  if (elf.loads.size() != 1) return fail(elf_path + ": expected exactly one load segment, found " +
                                         std::to_string(elf.loads.size()));
  const psxexe::ElfSegment& seg = elf.loads[0];
  if (seg.filesz == 0 || seg.filesz > 0x800000 || seg.memsz < seg.filesz)
    return fail(elf_path + ": load segment size out of range");

  std::map<std::string, uint32_t> named;
  for (const auto& s : elf.symbols) named[s.name] = s.value;
  auto sym = [&](const char* n, uint32_t dflt) {
    auto it = named.find(n);
    return it == named.end() ? dflt : it->second;
  };

  uint32_t t_size = (seg.filesz + psxexe::kSectorSize - 1) & ~(psxexe::kSectorSize - 1);
  std::vector<uint8_t> exe(psxexe::kHeaderSize + t_size, 0);
  std::copy_n("PS-X EXE", 8, exe.begin());
  uint32_t bss_start = sym("__bss_start", seg.vaddr + seg.filesz);
  uint32_t bss_end = sym("__bss_end", seg.vaddr + seg.memsz);
  uint32_t words[10] = {elf.entry, sym("_gp", 0), seg.vaddr, t_size, 0, 0,
                        bss_start, bss_end > bss_start ? bss_end - bss_start : 0, stack, 0};
  for (int i = 0; i < 10; ++i) psxexe::wr32(exe.data() + 0x10 + 4 * i, words[i]);
  std::copy(region.begin(), region.end(), exe.begin() + psxexe::kRegionOffset);
  std::copy_n(elf.bytes.begin() + seg.offset, seg.filesz, exe.begin() + psxexe::kHeaderSize);
  if (!write_file(exe_path, exe.data(), exe.size())) return fail("cannot write " + exe_path);

  if (!syms_path.empty()) {
    std::map<uint32_t, std::pair<uint32_t, std::string>> funcs;
    for (const auto& s : elf.symbols) {
      if (s.type != 2 || s.value == 0 || s.name.empty()) continue;
      uint32_t a = s.value & 0xFFFFFFFFu;
      auto it = funcs.find(a);
      if (it == funcs.end() || it->second.first < s.size) funcs[a] = {s.size, s.name};
    }
    if (!funcs.count(elf.entry)) funcs[elf.entry] = {0, "_start"};
    std::string text;
    char line[64];
    for (const auto& [a, f] : funcs) {
      std::snprintf(line, sizeof line, "%08X %08X ", a, f.first);
      text += line + f.second + "\n";
    }
    if (!write_file(syms_path, text.data(), text.size())) return fail("cannot write " + syms_path);
  }
  return 0;
}
