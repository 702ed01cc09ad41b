// The archive installer: stored and deflated entries land in
// installed/<id>/<version>; every refusal gives its text, leaves no staging
// folder and leaves the catalog as it was. Archives are written by the
// fixture's ZIP writer (zlib deflate, hand-set records for hostile ones).
#include "mods/mod_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using modfix::build_zip;
using modfix::feature;
using modfix::head;
using modfix::text_item;
using modfix::ZipItem;
namespace fs = std::filesystem;

namespace {

// SHA-256 of "abc" (the FIPS 180-2 example).
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Repeatable test data from a generator with a fixed start value, so the block types checked below
// do not vary between runs. Bits 16 and 17 of the state pick the letter: the first state is
// 3554416254, which shifted right by 16 is 54236, and its low two bits are 0, giving 'A'.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>("ACGT"[(x >> 16) & 3]);  // compressible, but needs its own codes
  }
  return v;
}

// BTYPE of the first block of a raw DEFLATE stream: 0 stored, 1 fixed, 2 dynamic.
int first_block_type(const std::vector<uint8_t>& stream) { return (stream.at(0) >> 1) & 3; }

// Gives each test a package manager on its own mods folder, already scanned once, and a way to
// install raw bytes. Refusals come back as text, so a test can compare one string for both
// outcomes.
class Installer : public modfix::ModsFolder {
 protected:
  // The base set-up runs first, then the root is set, then the scan reads from it; the scan needs
  // the root.
  void SetUp() override {
    ModsFolder::SetUp();
    m_.set_root(root() / "mods");
    ASSERT_TRUE(m_.scan(nullptr));
  }
  // Installs the archive's bytes; "" on success, else the error.
  std::string install(const std::vector<uint8_t>& zip, std::string* id = nullptr, std::string* version = nullptr) {
    // The archive is written beside the mods folder, not inside it, so it is not counted as
    // staging or as a package.
    const fs::path path = root() / "pkg.rodare";
    modfix::write_bytes(path, zip);
    std::string error;
    if (m_.install_archive(path, id, version, &error)) return "";
    return error.empty() ? "(no text)" : error;
  }
  // Counts the entries directly inside .staging. The error-code forms of the iterator make a
  // missing folder count as 0 instead of throwing.
  size_t staging_folders() const {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root() / "mods" / ".staging", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  ModPackageManager m_;
};

// The smallest manifest the tests install. The first argument of head is the format version; the
// refusal table passes 0 to get it rejected.
std::string manifest(const std::string& id = "arch.pkg", const std::string& version = "1.0.0") {
  return head(1, id, version);
}

TEST_F(Installer, StoredAndDeflatedEntriesLandInTheStore) {
  // The 0 asks for the stored method, so these bytes go into the archive uncompressed.
  ZipItem stored = text_item("data/stored.bin", "stored bytes", 0);
  ZipItem fixed;
  fixed.name = "data/fixed.bin";
  fixed.content = pattern(3000);
  // Forces the fixed Huffman codes, which zlib would otherwise use only when they come out
  // smaller.
  fixed.strategy = Z_FIXED;
  ZipItem dynamic;
  dynamic.name = "data/dynamic.bin";
  dynamic.content = pattern(50000);
  ZipItem level0;
  level0.name = "data/level0.bin";
  level0.content = pattern(70000);  // more than one stored block
  // Level 0 makes zlib emit stored blocks inside a deflated entry, a different path from the
  // stored entry above. A stored block's length field has 16 bits, so 70000 bytes cannot fit in
  // one block of at most 65535.
  level0.level = 0;
  // These three checks are about the test data: if zlib picked another block type, the install
  // below would no longer cover fixed, dynamic and stored blocks.
  ASSERT_EQ(first_block_type(modfix::deflate_raw(fixed.content, fixed.level, fixed.strategy)), 1);
  ASSERT_EQ(first_block_type(modfix::deflate_raw(dynamic.content, dynamic.level, dynamic.strategy)), 2);
  ASSERT_EQ(first_block_type(modfix::deflate_raw(level0.content, level0.level, level0.strategy)), 0);
  const std::vector<ZipItem> items = {text_item("manifest.toml", manifest()),
                                      stored,
                                      fixed,
                                      dynamic,
                                      level0,
                                      text_item("pkg\\back.bin", "backslash"),
                                      text_item("assets/", ""),
                                      text_item("a/../b.txt", "bee"),
                                      text_item("data/empty.bin", "")};
  std::string id, version;
  ASSERT_EQ(install(build_zip(items), &id, &version), "");
  EXPECT_EQ(id, "arch.pkg");
  EXPECT_EQ(version, "1.0.0");
  const fs::path dest = root() / "mods" / "installed" / "arch.pkg" / "1.0.0";
  EXPECT_EQ(file_text(dest / "data" / "stored.bin"), "stored bytes");
  EXPECT_EQ(file_bytes(dest / "data" / "fixed.bin"), fixed.content);
  EXPECT_EQ(file_bytes(dest / "data" / "dynamic.bin"), dynamic.content);
  EXPECT_EQ(file_bytes(dest / "data" / "level0.bin"), level0.content);
  // The backslash in the entry name was taken as a folder separator.
  EXPECT_EQ(file_text(dest / "pkg" / "back.bin"), "backslash");
  // A name that ends in a slash makes a folder, even with nothing in it.
  EXPECT_TRUE(fs::is_directory(dest / "assets"));
  // "a/../b.txt" stays inside the package once resolved, so it is accepted and lands as b.txt. The
  // refused names further down climb out of it.
  EXPECT_EQ(file_text(dest / "b.txt"), "bee");
  EXPECT_TRUE(fs::is_regular_file(dest / "data" / "empty.bin"));
  ASSERT_EQ(m_.catalog.count("arch.pkg"), 1u);
  const ModPackage& p = m_.catalog.at("arch.pkg").at("1.0.0");
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  // The catalog must name the final folder, not the staging folder the archive was unpacked into.
  EXPECT_EQ(p.root, dest);
  EXPECT_EQ(staging_folders(), 0u);
}

TEST_F(Installer, ArchiveFilesNamedByTheManifestAreFoundAfterTheMove) {
  // The manifest names the payload by relative path together with the SHA-256 of its three bytes
  // "abc", so the file and its digest belong together; change one and the other must follow.
  const std::string text =
      "format_version = 4\nid = \"ovl.pkg\"\nversion = \"2.0.0\"\nname = \"O\"\n"
      "target = [{ game_id = \"VLTD\", disc_sha256 = \"" +
      std::string(64, 'a') + "\" }]\n" + feature("f") +
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\n"
      "file = \"payload/abc.bin\"\nsha256 = \"" +
      kAbcSha + "\"\n";
  ASSERT_EQ(install(build_zip({text_item("manifest.toml", text), text_item("payload/abc.bin", "abc")})), "");
  const ModPackage& p = m_.catalog.at("ovl.pkg").at("2.0.0");
  ASSERT_EQ(p.overlays.size(), 1u);
  // The overlay's path must lie under the final root. A path kept from staging would point at a
  // folder that is gone after the move.
  EXPECT_EQ(p.overlays[0].file, p.root / "payload" / "abc.bin");
  EXPECT_EQ(file_text(p.overlays[0].file), "abc");
}

TEST_F(Installer, LongestCommentStillFindsTheEndRecord) {
  modfix::ZipOptions o;
  // 65535 is the most the 16-bit comment length can hold. The end record has 22 bytes before its
  // comment, so it starts 65557 bytes from the end of the archive, and a shorter search would miss
  // it.
  o.comment = 65535;
  EXPECT_EQ(install(build_zip({text_item("manifest.toml", manifest())}, o)), "");
}

TEST_F(Installer, RefusalsGiveTheirTextAndLeaveNothing) {
  // One package is in place beforehand, so the table can clash with it and check that a refusal
  // leaves it alone.
  put_package("mods/installed", "have.pkg", "1.0.0", manifest("have.pkg"));
  ASSERT_TRUE(m_.scan(nullptr));
  const std::string good = manifest();
  ZipItem encrypted = text_item("manifest.toml", good);
  // Bit 0 of the ZIP flags marks an entry as encrypted.
  encrypted.flags = 1;
  ZipItem method12 = text_item("manifest.toml", good);
  method12.method = 12;
  method12.use_raw_payload = true;
  // The bytes do not matter: the entry is refused for its method number.
  method12.raw_payload = {1, 2, 3};
  ZipItem oversized = text_item("big.bin", "abc", 0);
  oversized.set_sizes = true;
  oversized.compressed_size = 3;
  // The entry declares exactly 256 MiB while holding 3 bytes, and the manifest's own bytes take
  // the declared sum above that. The refusal thus rests on the declared sizes.
  oversized.uncompressed_size = 0x10000000;
  ZipItem bad_crc = text_item("data.bin", "some data");
  bad_crc.set_crc = true;
  // The data itself is intact; only the recorded checksum is wrong.
  bad_crc.crc = 0x12345678;
  ZipItem inconsistent = text_item("data.bin", "abc", 0);
  inconsistent.set_sizes = true;
  inconsistent.compressed_size = 3;
  inconsistent.uncompressed_size = 4;
  ZipItem short_inflate = text_item("data.bin", "abcdef");
  short_inflate.set_sizes = true;
  // The compressed size is the true one, so only the expanded size is wrong: 7 is declared for the
  // 6 bytes of "abcdef".
  short_inflate.compressed_size = static_cast<uint32_t>(modfix::deflate_raw(short_inflate.content, 6, 0).size());
  short_inflate.uncompressed_size = 7;
  ZipItem long_inflate = short_inflate;
  // Declares 5 for the same 6 bytes, the opposite error.
  long_inflate.uncompressed_size = 5;
  modfix::ZipOptions too_many;
  too_many.set_count = true;
  // The count field says 4097 while the archive holds a single entry.
  too_many.count = 4097;
  std::vector<uint8_t> truncated = build_zip({text_item("manifest.toml", good)});
  // The first local header starts at offset 0 and keeps its name length in bytes 26 and 27, so
  // these two lines make it 65535.
  truncated[26] = 0xFF;  // the local header's name length runs the payload past the end
  truncated[27] = 0xFF;
  std::vector<uint8_t> no_local = build_zip({text_item("manifest.toml", good)});
  // Spoils the first byte of the local header's signature, which is 'P' in a ZIP archive.
  no_local[0] = 'X';
  const std::string dev = head(6) + feature("x", "channel = \"developer\"\n");
  // Manifest errors carry the path of the staging folder, whose name depends on the archive. Those
  // cases therefore check the text before that name and the text after it.
  const std::string staging = (root() / "mods" / ".staging").string();

  // One refused archive with the text it must give. what only labels a failed check, and an empty
  // tail means the end of the text is not checked separately.
  struct Case {
    const char* what;
    std::vector<uint8_t> zip;
    std::string message;  // a prefix when it ends with ": " or "/"
    std::string tail = "";
  };
  // Most archives here carry a good manifest, so that the named defect is what refuses them. The
  // NUL case gives its string an explicit length of 3, as the text would otherwise end at the NUL.
  // Control characters come back escaped in the message, such as \x0A for a line break.
  const Case cases[] = {
      {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
      {"22 zero bytes", std::vector<uint8_t>(22, 0), "ZIP end record is missing"},
      {"no entries", build_zip({}), "archive root does not contain manifest.toml"},
      {"4,097 entries", build_zip({text_item("manifest.toml", good)}, too_many), "ZIP central directory is invalid"},
      {"encrypted", build_zip({encrypted}), "encrypted ZIP entries are not supported"},
      {"method 12", build_zip({method12}), "ZIP compression method is not supported"},
      {"climbing", build_zip({text_item("manifest.toml", good), text_item("../x", "x")}), "unsafe ZIP path: ../x"},
      {"climbing twice", build_zip({text_item("manifest.toml", good), text_item("a/../../x", "x")}),
       "unsafe ZIP path: a/../../x"},
      {"absolute", build_zip({text_item("manifest.toml", good), text_item("/etc/x", "x")}), "unsafe ZIP path: /etc/x"},
      {"drive", build_zip({text_item("manifest.toml", good), text_item("C:x", "x")}), "unsafe ZIP path: C:x"},
      {"NUL", build_zip({text_item("manifest.toml", good), text_item(std::string("a\0b", 3), "x")}),
       "unsafe ZIP path: a\\x00b"},
      {"line break", build_zip({text_item("manifest.toml", good), text_item("a\nb", "x")}), "unsafe ZIP path: a\\x0Ab"},
      {"empty name", build_zip({text_item("manifest.toml", good), text_item("", "x")}), "unsafe ZIP path: "},
      {"symbolic link", build_zip({text_item("manifest.toml", good), modfix::link_item("payload/up", "../../x")}),
       "ZIP entry is a symbolic link: payload/up"},
      {"over 256 MiB", build_zip({text_item("manifest.toml", good), oversized}),
       "expanded archive exceeds the size limit"},
      {"manifest in a folder", build_zip({text_item("pkg/manifest.toml", good)}),
       "archive root does not contain manifest.toml"},
      {"manifest is a folder", build_zip({text_item("manifest.toml/", "")}),
       "archive root does not contain manifest.toml"},
      {"bad local header", no_local, "ZIP local entry is invalid"},
      {"payload past the end", truncated, "ZIP entry payload is invalid"},
      {"bad CRC", build_zip({text_item("manifest.toml", good), bad_crc}), "ZIP entry checksum failed: data.bin"},
      {"stored sizes differ", build_zip({text_item("manifest.toml", good), inconsistent}),
       "stored ZIP entry has inconsistent size"},
      {"inflates short", build_zip({text_item("manifest.toml", good), short_inflate}),
       "cannot inflate ZIP entry: data.bin"},
      {"inflates long", build_zip({text_item("manifest.toml", good), long_inflate}),
       "cannot inflate ZIP entry: data.bin"},
      {"installed already", build_zip({text_item("manifest.toml", manifest("have.pkg"))}),
       "package version is already installed"},
      {"developer only", build_zip({text_item("manifest.toml", dev)}),
       "this package contains only developer-channel features, which are not available in this build"},
      {"version escapes", build_zip({text_item("manifest.toml", manifest("arch.pkg", "1.0.0-../../../x"))}),
       staging + "/", "/manifest.toml: invalid semantic version"},
      {"bad manifest", build_zip({text_item("manifest.toml", head(0))}), staging + "/",
       "/manifest.toml: unsupported format_version"},
  };
  // A copy, taken after the scan, to compare with once each archive has been refused.
  const ModCatalog before = m_.catalog;
  // The cases share one manager and one mods folder, so anything a refusal left behind would also
  // show in the cases after it.
  for (const Case& c : cases) {
    const std::string error = install(c.zip);
    if (!c.message.empty() && (c.message.back() == ' ' || c.message.back() == '/')) {
      // rfind with position 0 looks only at the start of the text, so this is a prefix test.
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, c.message) << c.what;
    }
    if (!c.tail.empty()) {
      // The size is compared first, because the subtraction would wrap around for an error shorter
      // than the tail.
      EXPECT_TRUE(error.size() > c.tail.size() &&
                  error.compare(error.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
          << c.what << ": " << error;
    }
    EXPECT_EQ(staging_folders(), 0u) << c.what;
    EXPECT_EQ(m_.catalog.size(), before.size()) << c.what;
    // The catalog's size counts package ids only, so a second version of have.pkg needs its own
    // check.
    EXPECT_EQ(m_.catalog.at("have.pkg").size(), 1u) << c.what;
  }
  // The climbing names end in x, so a file by that name beside or directly inside the mods folder
  // would mean one got out.
  EXPECT_FALSE(fs::exists(root() / "x"));
  EXPECT_FALSE(fs::exists(root() / "mods" / "x"));
}

TEST_F(Installer, SameArchiveTwiceAndOverABundledCopy) {
  // The same id and version is already there as a bundled copy. That does not block the install;
  // the installed copy takes its place in the catalog, and only then is the version refused as
  // already installed.
  put_package("mods/bundled", "arch.pkg", "1.0.0", manifest());
  ASSERT_TRUE(m_.scan(nullptr));
  ASSERT_EQ(m_.catalog.at("arch.pkg").at("1.0.0").origin, ModPackageOrigin::bundled);
  const std::vector<uint8_t> zip = build_zip({text_item("manifest.toml", manifest())});
  ASSERT_EQ(install(zip), "");
  EXPECT_EQ(m_.catalog.at("arch.pkg").at("1.0.0").origin, ModPackageOrigin::installed);
  EXPECT_EQ(install(zip), "package version is already installed");
  EXPECT_EQ(staging_folders(), 0u);
}

TEST_F(Installer, StaleStagingNeverBlocksTheArchive) {
  // A crash left a staging folder named by this archive's checksum.
  const std::vector<uint8_t> zip = build_zip({text_item("manifest.toml", manifest())});
  // The folder name is "install-" and the CRC-32 of the whole archive in decimal. It has to match
  // the installer's naming, or the test would not create the clash it is about.
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, zip.data(), static_cast<uInt>(zip.size())));
  fs::create_directories(root() / "mods" / ".staging" / ("install-" + std::to_string(crc)));
  ASSERT_EQ(install(zip), "");
  ASSERT_TRUE(m_.scan(nullptr));  // and the scan clears it
  EXPECT_EQ(staging_folders(), 0u);
}

TEST_F(Installer, DestinationMustStayInTheStore) {
  fs::create_directories(root() / "elsewhere");
  fs::create_directories(root() / "mods" / "installed");
  // The package's folder in the store is a symbolic link to a folder outside it, so publishing
  // through it would write to elsewhere.
  fs::create_symlink(root() / "elsewhere", root() / "mods" / "installed" / "arch.pkg");
  const std::string error = install(build_zip({text_item("manifest.toml", manifest())}));
  // Only the start is compared; the whole text is printed if the check fails.
  EXPECT_EQ(error.rfind("cannot publish installed package: ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(root() / "elsewhere" / "1.0.0"));
  EXPECT_EQ(staging_folders(), 0u);
}

TEST(Inflate, ExactSizeRule) {
  const std::vector<uint8_t> data = pattern(10000);
  const std::vector<uint8_t> stream = modfix::deflate_raw(data, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out;
  // The caller states the expanded size and the stream must give exactly that: 10000 is accepted,
  // while 9999 and 10001 are refused below.
  ASSERT_TRUE(inflate_deflate(stream.data(), stream.size(), data.size(), out));
  EXPECT_EQ(out, data);
  EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), data.size() - 1, out));
  EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), data.size() + 1, out));
  EXPECT_FALSE(inflate_deflate(stream.data(), stream.size() - 1, data.size(), out));  // no final block
  std::vector<uint8_t> trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  // Bytes after the final block are ignored; the size rule applies to the output, not to the
  // input.
  EXPECT_TRUE(inflate_deflate(trailing.data(), trailing.size(), data.size(), out));
  // Block type 3 is reserved; a stored block's NLEN must complement LEN.
  const uint8_t reserved[] = {0x07, 0x00};
  EXPECT_FALSE(inflate_deflate(reserved, sizeof reserved, 0, out));
  // 0x01 is a final block of type 0. LEN is 0x0003 and NLEN is 0xFFFC, its complement, both with
  // the low byte first, followed by the three bytes.
  const uint8_t stored[] = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  EXPECT_TRUE(inflate_deflate(stored, sizeof stored, 3, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  // Here NLEN reads 0xFEFC, one bit away from the complement of 3.
  const uint8_t bad_nlen[] = {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'};
  EXPECT_FALSE(inflate_deflate(bad_nlen, sizeof bad_nlen, 3, out));
  // Even an expected size of 0 needs a stream with at least one block, so no input is a failure
  // and not an empty result.
  EXPECT_FALSE(inflate_deflate(nullptr, 0, 0, out));
  // zlib's best ratio (zeros at level 9) stays inside the 1032:1 bound the
  // decoder allocates by.
  const std::vector<uint8_t> zeros(4 << 20, 0);
  const std::vector<uint8_t> packed = modfix::deflate_raw(zeros, 9, Z_DEFAULT_STRATEGY);
  // Makes sure the data really comes close to the bound: 4194304 zeros must pack into fewer than
  // about 4200 bytes, or the check below would say little.
  ASSERT_GT(zeros.size() / packed.size(), 1000u);
  EXPECT_TRUE(inflate_deflate(packed.data(), packed.size(), zeros.size(), out));
  EXPECT_EQ(out, zeros);
}

}  // namespace
