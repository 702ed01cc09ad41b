// Reader of the dynamic export names of an ELF64 shared object.
//
// Overlay shards are found by their "func_" exports without loading them,
// so this reader must cope with any file: every header, table and string
// offset is checked against the image before it is used.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/dl.h"

namespace {

// Shards are a few megabytes; anything far larger is not one.
constexpr uint64_t kMaxImage = 1ull << 30;

struct Image {
  const uint8_t* data;
  size_t size;

  bool has(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
  template <typename T>
  bool read(uint64_t off, T* out) const {
    if (!has(off, sizeof(T))) return false;
    std::memcpy(out, data + off, sizeof(T));
    return true;
  }
};

struct Tables {
  uint64_t sym_off = 0;
  uint64_t sym_count = 0;
  uint64_t sym_entsize = sizeof(Elf64_Sym);
  uint64_t str_off = 0;
  uint64_t str_size = 0;
};

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// The section headers' .dynsym and the string table it links to.
bool tables_from_sections(const Image& img, const Elf64_Ehdr& eh, Tables* t, std::string* error) {
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr)) return fail(error, "bad section header size");
  if (!img.has(eh.e_shoff, static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr)))
    return fail(error, "section headers outside the file");
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    img.read(eh.e_shoff + static_cast<uint64_t>(i) * sizeof sh, &sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    if (sh.sh_entsize < sizeof(Elf64_Sym)) return fail(error, "bad symbol entry size");
    if (!img.has(sh.sh_offset, sh.sh_size)) return fail(error, "symbol table outside the file");
    if (sh.sh_link >= eh.e_shnum) return fail(error, "bad string table link");
    Elf64_Shdr str;
    img.read(eh.e_shoff + static_cast<uint64_t>(sh.sh_link) * sizeof str, &str);
    if (str.sh_type != SHT_STRTAB) return fail(error, "linked section is not a string table");
    if (!img.has(str.sh_offset, str.sh_size)) return fail(error, "string table outside the file");
    t->sym_off = sh.sh_offset;
    t->sym_entsize = sh.sh_entsize;
    t->sym_count = sh.sh_size / sh.sh_entsize;
    t->str_off = str.sh_offset;
    t->str_size = str.sh_size;
    return true;
  }
  return false;
}

// File offset of a virtual address inside a loaded segment, with len bytes
// available from there in the file.
bool vaddr_to_offset(const Image& img, const Elf64_Ehdr& eh, uint64_t vaddr, uint64_t len, uint64_t* off) {
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (!img.read(eh.e_phoff + static_cast<uint64_t>(i) * sizeof ph, &ph)) return false;
    if (ph.p_type != PT_LOAD) continue;
    if (vaddr < ph.p_vaddr || vaddr - ph.p_vaddr >= ph.p_filesz) continue;
    uint64_t rel = vaddr - ph.p_vaddr;
    if (len > ph.p_filesz - rel) return false;
    uint64_t o = ph.p_offset + rel;
    if (o < ph.p_offset || !img.has(o, len)) return false;
    *off = o;
    return true;
  }
  return false;
}

// Number of dynamic symbols from a GNU hash table: one past the highest
// symbol index reached by any chain.
bool gnu_hash_count(const Image& img, uint64_t off, uint64_t* count) {
  uint32_t head[4];
  if (!img.read(off, &head)) return false;
  uint64_t nbuckets = head[0], symoffset = head[1], bloom_size = head[2];
  uint64_t buckets = off + 16 + bloom_size * 8;
  if (bloom_size > img.size || nbuckets > img.size || !img.has(buckets, nbuckets * 4)) return false;
  uint64_t chains = buckets + nbuckets * 4;
  uint64_t last = 0;
  for (uint64_t b = 0; b < nbuckets; ++b) {
    uint32_t v = 0;
    img.read(buckets + b * 4, &v);
    if (v > last) last = v;
  }
  if (last < symoffset) {
    *count = symoffset;
    return true;
  }
  for (;;) {
    uint32_t h;
    if (!img.read(chains + (last - symoffset) * 4, &h)) return false;
    if (h & 1u) break;
    ++last;
  }
  *count = last + 1;
  return true;
}

// The dynamic section's DT_SYMTAB, DT_STRTAB, DT_STRSZ and a hash table
// for the symbol count, for objects whose section headers were stripped.
bool tables_from_dynamic(const Image& img, const Elf64_Ehdr& eh, Tables* t, std::string* error) {
  if (eh.e_phoff == 0 || eh.e_phnum == 0) return fail(error, "no program headers");
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) return fail(error, "bad program header size");
  if (!img.has(eh.e_phoff, static_cast<uint64_t>(eh.e_phnum) * sizeof(Elf64_Phdr)))
    return fail(error, "program headers outside the file");
  Elf64_Phdr dyn{};
  bool found = false;
  for (unsigned i = 0; i < eh.e_phnum && !found; ++i) {
    img.read(eh.e_phoff + static_cast<uint64_t>(i) * sizeof dyn, &dyn);
    found = dyn.p_type == PT_DYNAMIC;
  }
  if (!found) return fail(error, "no dynamic section");
  if (!img.has(dyn.p_offset, dyn.p_filesz)) return fail(error, "dynamic section outside the file");
  uint64_t symtab = 0, strtab = 0, strsz = 0, syment = sizeof(Elf64_Sym), hash = 0, gnu_hash = 0;
  for (uint64_t o = dyn.p_offset; o + sizeof(Elf64_Dyn) <= dyn.p_offset + dyn.p_filesz; o += sizeof(Elf64_Dyn)) {
    Elf64_Dyn d;
    img.read(o, &d);
    if (d.d_tag == DT_NULL) break;
    switch (d.d_tag) {
      case DT_SYMTAB: symtab = d.d_un.d_ptr; break;
      case DT_STRTAB: strtab = d.d_un.d_ptr; break;
      case DT_STRSZ: strsz = d.d_un.d_val; break;
      case DT_SYMENT: syment = d.d_un.d_val; break;
      case DT_HASH: hash = d.d_un.d_ptr; break;
      case DT_GNU_HASH: gnu_hash = d.d_un.d_ptr; break;
      default: break;
    }
  }
  if (!symtab || !strtab) return fail(error, "dynamic section names no symbol table");
  if (syment < sizeof(Elf64_Sym)) return fail(error, "bad symbol entry size");
  if (!vaddr_to_offset(img, eh, strtab, strsz, &t->str_off)) return fail(error, "string table outside the file");
  t->str_size = strsz;
  uint64_t count = 0;
  uint64_t hoff = 0;
  if (hash && vaddr_to_offset(img, eh, hash, 8, &hoff)) {
    uint32_t nchain = 0;
    img.read(hoff + 4, &nchain);
    count = nchain;
  } else if (gnu_hash && vaddr_to_offset(img, eh, gnu_hash, 16, &hoff)) {
    if (!gnu_hash_count(img, hoff, &count)) return fail(error, "bad GNU hash table");
  } else {
    return fail(error, "no hash table to size the symbol table");
  }
  if (count > img.size / syment) return fail(error, "symbol table outside the file");
  if (!vaddr_to_offset(img, eh, symtab, count * syment, &t->sym_off)) return fail(error, "symbol table outside the file");
  t->sym_entsize = syment;
  t->sym_count = count;
  return true;
}

}  // namespace

int plat_elf_dynamic_exports_mem(const uint8_t* data, size_t size, std::vector<std::string>* names,
                                 std::string* error) {
  if (names) names->clear();
  if (!data || size > kMaxImage) return fail(error, "no image or image too large"), 0;
  Image img{data, size};
  Elf64_Ehdr eh;
  if (!img.read(0, &eh)) return fail(error, "shorter than an ELF header"), 0;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return fail(error, "not an ELF file"), 0;
  if (eh.e_ident[EI_CLASS] != ELFCLASS64) return fail(error, "not a 64-bit ELF file"), 0;
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return fail(error, "not a little-endian ELF file"), 0;
  if (eh.e_type != ET_DYN) return fail(error, "not a shared object"), 0;

  Tables t;
  std::string why;
  if (!tables_from_sections(img, eh, &t, &why)) {
    if (!why.empty()) return fail(error, why.c_str()), 0;
    if (!tables_from_dynamic(img, eh, &t, error)) return 0;
  }

  std::unordered_set<std::string> seen;
  for (uint64_t i = 1; i < t.sym_count; ++i) {  // entry 0 is always the null symbol
    Elf64_Sym s;
    if (!img.read(t.sym_off + i * t.sym_entsize, &s)) return fail(error, "symbol outside the file"), 0;
    unsigned bind = ELF64_ST_BIND(s.st_info);
    unsigned type = ELF64_ST_TYPE(s.st_info);
    unsigned vis = ELF64_ST_VISIBILITY(s.st_other);
    if (s.st_shndx == SHN_UNDEF) continue;
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
    if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
    if (type == STT_SECTION || type == STT_FILE) continue;
    if (s.st_name >= t.str_size) return fail(error, "symbol name outside the string table"), 0;
    const char* start = reinterpret_cast<const char*>(img.data + t.str_off + s.st_name);
    size_t room = static_cast<size_t>(t.str_size - s.st_name);
    const void* nul = std::memchr(start, '\0', room);
    if (!nul) return fail(error, "unterminated symbol name"), 0;
    std::string name(start, static_cast<const char*>(nul));
    if (name.empty()) continue;
    if (names && seen.insert(name).second) names->push_back(std::move(name));
  }
  return 1;
}

int plat_elf_dynamic_exports(const char* path, std::vector<std::string>* names, std::string* error) {
  if (names) names->clear();
  if (!path) return fail(error, "no path"), -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, "cannot open the file"), -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(error, "not a regular file"), -1;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxImage) {
    close(fd);
    return fail(error, "file too large for a shared object"), 0;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != buf.size()) return fail(error, "read failed"), -1;
  return plat_elf_dynamic_exports_mem(buf.data(), buf.size(), names, error);
}

int plat_elf_dynamic_exports_with_prefix(const char* path, const char* prefix, std::vector<std::string>* names,
                                         std::string* error) {
  std::vector<std::string> all;
  int r = plat_elf_dynamic_exports(path, &all, error);
  if (names) {
    names->clear();
    size_t plen = prefix ? std::strlen(prefix) : 0;
    for (auto& n : all)
      if (n.compare(0, plen, prefix ? prefix : "") == 0) names->push_back(std::move(n));
  }
  return r;
}
