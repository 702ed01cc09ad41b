/*
 * Reads the exported names of a shared object straight from its ELF image, by path or from memory,
 * and compares them with what the dynamic loader resolves. The readers return 1 for a list, 0 for
 * an image they refuse and -1 for a file they cannot read. Later tests feed them altered, cut and
 * randomly damaged copies of the same shard.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dl.h"
#include "../support/file_contents.h"

namespace {


// Takes a copy, so comparisons do not depend on symbol table order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Must stay in byte order, because it is compared with sorted() output: '0' sorts before 'A', and
// "func_" before "shard_".
const std::vector<std::string> kExports = {"func_80010000", "func_8001ABCD", "func_801FFFFC", "shard_abi_version",
                                           "shard_describe"};

}  // namespace

TEST(ElfExports, ListsExactlyTheExportsOfTheSharedObject) {
  std::vector<std::string> names;
  std::string err;
  ASSERT_EQ(plat_elf_dynamic_exports(TEST_SHARD_PATH, &names, &err), 1) << err;
  EXPECT_EQ(sorted(names), kExports);

  // names still holds all five exports here; expecting exactly three shows that the call replaces
  // the list instead of appending.
  ASSERT_EQ(plat_elf_dynamic_exports_with_prefix(TEST_SHARD_PATH, "func_", &names, &err), 1);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"func_80010000", "func_8001ABCD", "func_801FFFFC"}));
}

TEST(ElfExports, DynamicSectionGivesTheSameListWithoutSectionHeaders) {
  std::vector<uint8_t> img = file_bytes(TEST_SHARD_PATH);
  ASSERT_GT(img.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, img.data(), sizeof eh);
  // With no section table in the header, .dynsym cannot be found by section, so the reader has to
  // go through the program headers and the dynamic segment.
  eh.e_shoff = 0;
  eh.e_shnum = 0;
  std::memcpy(img.data(), &eh, sizeof eh);
  std::vector<std::string> names;
  std::string err;
  ASSERT_EQ(plat_elf_dynamic_exports_mem(img.data(), img.size(), &names, &err), 1) << err;
  EXPECT_EQ(sorted(names), kExports);
}

TEST(ElfExports, ExportsFoundAreTheOnesTheLoaderResolves) {
  std::string err;
  void* h = plat_dl_open(TEST_SHARD_PATH, &err);
  ASSERT_NE(h, nullptr) << err;
  for (const std::string& n : kExports) EXPECT_NE(plat_dl_symbol(h, n.c_str()), nullptr) << n;
  EXPECT_EQ(plat_dl_symbol(h, "func_DEADBEEF"), nullptr);
  using Describe = int (*)();
  EXPECT_EQ(reinterpret_cast<Describe>(plat_dl_symbol(h, "shard_describe"))(), 42);
  EXPECT_EQ(plat_dl_close(h), 1);
  EXPECT_EQ(plat_dl_open("/nonexistent/shard.so", &err), nullptr);
  EXPECT_FALSE(err.empty());
}

// Images loaded from memory one after another, each through a descriptor
// closed after loading (so its number comes back): every one is its own
// object, never an earlier one the loader still holds.
TEST(ElfExports, EachImageFromMemoryIsItsOwnObject) {
  const std::vector<uint8_t> a = file_bytes(TEST_SHARD_PATH), b = file_bytes(TEST_SHARD2_PATH);
  std::string err;
  void* ha = plat_dl_open_bytes(a.data(), a.size(), "shard", &err);
  ASSERT_NE(ha, nullptr) << err;
  // Both images get the same name, so only their contents tell them apart: the version variable
  // reads 3 in one and 4 in the other.
  void* hb = plat_dl_open_bytes(b.data(), b.size(), "shard", &err);
  ASSERT_NE(hb, nullptr) << err;
  EXPECT_NE(ha, hb);
  EXPECT_EQ(*static_cast<int*>(plat_dl_symbol(ha, "shard_abi_version")), 3);
  EXPECT_EQ(*static_cast<int*>(plat_dl_symbol(hb, "shard_abi_version")), 4);
  plat_dl_close(hb);
  plat_dl_close(ha);
}

TEST(ElfExports, RefusesWhatIsNotAnElf64SharedObject) {
  // The leftover entry shows that a failed call clears the list.
  std::vector<std::string> names{"stale"};
  std::string err;
  EXPECT_EQ(plat_elf_dynamic_exports("/nonexistent/shard.so", &names, &err), -1);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(plat_elf_dynamic_exports("/", &names, &err), -1);

  std::vector<uint8_t> img = file_bytes(TEST_SHARD_PATH);
  // Each case spoils one header byte: the magic, the class, the byte order, and at offset 16 the
  // low byte of e_type, where ET_EXEC replaces ET_DYN.
  struct Case {
    size_t offset;
    uint8_t value;
  } cases[] = {{0, 'X'}, {EI_CLASS, ELFCLASS32}, {EI_DATA, ELFDATA2MSB}, {16, ET_EXEC}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = img;
    bad[c.offset] = c.value;
    EXPECT_EQ(plat_elf_dynamic_exports_mem(bad.data(), bad.size(), &names, &err), 0) << c.offset;
  }
  // Ten bytes end inside the 16-byte e_ident.
  EXPECT_EQ(plat_elf_dynamic_exports_mem(img.data(), 10, &names, &err), 0);
}

// Every cut and many damaged bytes must be refused or read, never read past
// the image (the sanitizer build checks the "never").
TEST(ElfExports, TruncatedAndDamagedImagesStayInBounds) {
  std::vector<uint8_t> img = file_bytes(TEST_SHARD_PATH);
  std::vector<std::string> names;
  std::string err;
  for (size_t cut = 0; cut < img.size(); cut += 7) {
    std::vector<uint8_t> part(img.begin(), img.begin() + static_cast<long>(cut));
    int r = plat_elf_dynamic_exports_mem(part.data(), part.size(), &names, &err);
    EXPECT_TRUE(r == 0 || r == 1);
  }
  // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bad = img;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      size_t at = (seed >> 8) % 256;  // headers and early tables
      // Odd k strikes anywhere in the image, even k only the first 256 bytes, so each round has
      // two hits of each kind.
      if (k & 1) at = (seed >> 8) % bad.size();
      bad[at] = static_cast<uint8_t>(seed >> 24);
    }
    int r = plat_elf_dynamic_exports_mem(bad.data(), bad.size(), &names, &err);
    EXPECT_TRUE(r == 0 || r == 1);
  }
}
