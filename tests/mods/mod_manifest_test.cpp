// The manifest reader: each rule's exact message from a table of manifest
// snippets, the format-version gates, and the defaults of valid forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/bound_texts.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using modfix::feature;
using modfix::head;

namespace {

// SHA-256 of "abc" (the FIPS 180-2 example).
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Sixty-four lowercase digits, so it passes any check of the form of a SHA-256 while matching none
// of the files that SetUp writes. Rows use it where only the form counts. In the "payload digest"
// row it is the wrong digest on purpose: abc.bin hashes to kAbcSha, so the reader must answer
// "overlay payload checksum failed".
const std::string kSha = std::string(64, 'a');

// Builds one whole [[option]] table of type integer. min, max and default go out as bare TOML
// integers, so a test of a quoted number has to write its table by hand. The label is always
// "Label " plus the id, and the "defaults break the chain" row depends on that: its expected
// message quotes "Label a" and "Label b".
std::string int_option(const std::string& feat, const std::string& id, int64_t min, int64_t max, int64_t def,
                       const std::string& extra = "") {
  // An empty feat leaves the feature key out altogether instead of writing an empty one. extra
  // comes last so that its keys still belong to this [[option]] table, and it has to end with a
  // newline because callers append the next table directly behind it. A key that is already
  // written here must not be repeated in extra, since TOML refuses a duplicate key.
  return "[[option]]\n" + (feat.empty() ? std::string() : "feature = \"" + feat + "\"\n") + "id = \"" + id +
         "\"\nlabel = \"Label " + id + "\"\ntype = \"integer\"\nmin = " + std::to_string(min) +
         "\nmax = " + std::to_string(max) + "\ndefault = " + std::to_string(def) + "\n" + extra;
}

// A boolean option with no default key. That is a valid form, so rows can use it as an option of
// the wrong type, for example in an integer chain or behind replace_from, and be sure that the
// refusal is about the type and not about the option itself.
std::string bool_option(const std::string& feat, const std::string& id) {
  return "[[option]]\nfeature = \"" + feat + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"boolean\"\n";
}

// A choice option with the single choice "a", which is also its default, so the option is valid by
// itself. Its user is the disabled_by row, which needs an option that exists in the same feature
// but is not a boolean.
std::string choice_option(const std::string& feat, const std::string& id) {
  // The [[option.choice]] table attaches to the [[option]] opened just before it, so the two must
  // stay in this order. The text ends inside the choice table: a bare key appended after it would
  // land in the choice and not in the option, which is why there is no extra parameter here.
  return "[[option]]\nfeature = \"" + feat + "\"\nid = \"" + id +
         "\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"a\"\n"
         "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n";
}

// A disc_sha256 on the head's target, as overlays require.
std::string disc_head(int fv) {
  // The target is an inline array and not a [[target]] table, so the text still ends at the top
  // level of the document. Rows rely on this when they append package keys such as prepare =
  // "prep" or overlay = [] directly behind it. After a [[target]] header those keys would become
  // part of the target.
  return "format_version = " + std::to_string(fv) +
         "\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
         "target = [{ game_id = \"VLTD\", disc_sha256 = \"" +
         kSha + "\" }]\n";
}

// An overlay for feature "f" at raw offset 0 whose digest is that of abc.bin, so adding file =
// "abc.bin" makes it complete and valid. The text ends inside the table, which lets callers append
// further overlay keys such as when_feature behind the returned string.
std::string overlay(const std::string& body) {
  // feature, target, offset and sha256 are fixed here, and TOML allows a key only once in a table.
  // Rows that need another value for one of them, such as an upper-case digest or a negative
  // offset, therefore spell out the whole [[overlay]] table.
  return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nsha256 = \"" + kAbcSha + "\"\n" + body;
}

// A resource with both a size and a digest, which is what makes it verified media and usable as
// the source of an overlay. The size of 100 is the figure that slices are measured against: offset
// 50 with size 50 ends at 100 and is accepted, offset 50 with size 51 ends at 101 and is refused.
std::string media_resource(const std::string& id, const std::string& extra = "") {
  // Nothing on disk backs this resource. The manifest only declares the identity of a file, so
  // reading it needs no such file in the package folder.
  return "[[resource]]\nfeature = \"f\"\nid = \"" + id + "\"\nlabel = \"Disc\"\nsize = 100\nsha256 = \"" + kSha +
         "\"\n" + extra;
}

// Only the table header and the owner are fixed. Everything else comes from body, so a row can
// stop at the key that its rule looks at: target = "ram" alone is enough for the target message,
// because that check comes before the address and the bytes are asked for.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"f\"\n" + body; }

// LUI a0, 0x1234; ORI a0, a0, 0x5678 as little-endian words.
const std::string kLuiOri = "34 12 04 3C 78 56 84 34";

// Gives each test its own package folder with a few real assets, and a read() that turns a
// manifest text into a single string to compare. The assets matter because the reader opens some
// of the files a manifest names: it checks an overlay's digest and looks for the patch of a
// derived disc.
class Manifest : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    // The base part goes first, because root() used on the next line belongs to it. This override
    // replaces the base's SetUp, so without the explicit call the base would not be set up at all.
    ModsFolder::SetUp();
    pkg_ = root() / "pkg";
    // The three bytes whose digest is kAbcSha. Changing them breaks each overlay that is expected
    // to be accepted, as well as the test that expects an overlay size of 3.
    modfix::write_file(pkg_ / "abc.bin", "abc");
    // Exists but holds nothing, so the "empty payload" row gets as far as the rule about emptiness
    // instead of failing because there is no file.
    modfix::write_file(pkg_ / "empty.bin", "");
    // Present so that the derived_disc rows naming it fail on their own rule, such as the kind, a
    // digest or the output size. The row for an absent asset names q.vcdiff, which is not created
    // here. The content is a mere filler.
    modfix::write_file(pkg_ / "p.vcdiff", "VCD");
    // A real directory with several uses: the default of a folder resource, a derived_disc patch
    // that exists but is no regular file, a step in the path "./sub/../abc.bin", and the end of a
    // link that stays inside the package.
    std::filesystem::create_directories(pkg_ / "sub");
  }
  // "" when the manifest reads, else the message after "<path>: ".
  std::string read(const std::string& text, ModPackage* out = nullptr) {
    // The name stays the same for each call, so a test can run any number of texts one after
    // another, each replacing the one before. The manifest lies next to the assets, and relative
    // paths in it are resolved against this folder.
    const std::filesystem::path path = pkg_ / "manifest.toml";
    modfix::write_file(path, text);
    // A new package for each call, so nothing read from an earlier text can show up in the result
    // of this one.
    ModPackage p;
    std::string error;
    const bool ok = ModPackageManager::read_manifest(path, p, &error);
    // The copy is made before the result is looked at, so out is overwritten after a refusal too
    // and then holds whatever the reader had filled in by that point. Callers that pass out first
    // assert that read() returned "" and only then look at the fields.
    if (out) *out = p;
    // Acceptance and refusal share one return type, so a table row can expect either of them: an
    // empty message in a Case means that the manifest must be accepted.
    if (ok) return "";
    const std::string prefix = path.string() + ": ";
    // The path must be at the very start of the message. compare() copes with an error shorter
    // than the prefix by reporting a difference. EXPECT is used and not ASSERT because the ASSERT
    // macros can only stand in functions that return void.
    EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    // Checked here and not in one test, so each refusal that passes through read() is also held to
    // the rule that an error is a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refusal that says nothing after the path must not come back as "", which means accepted,
    // so it gets the text "(empty)". The size test also protects substr(), which throws when its
    // start lies beyond the end of the string.
    return error.size() > prefix.size() ? error.substr(prefix.size()) : "(empty)";
  }
  // Set in SetUp and not changed afterwards. The reader is expected to report this same folder as
  // the root of the package, and overlay files are compared with paths built from it.
  std::filesystem::path pkg_;
};

// One row of a table test: a text to read and the exact result that read() must give for it. In
// most tables text is a whole manifest, but the host-only test stores just the part that differs
// and adds the rest in its loop.
struct Case {
  // Printed when the row fails. Without it a mismatch would show only two messages, and many rows
  // share the same message.
  const char* what;
  std::string text;
  // The text behind the path prefix, which read() has already cut off, or "" when the manifest
  // must be accepted.
  std::string message;
};

// Whole messages are compared, so a change of wording in the reader has to be repeated here. Some
// rows break two rules at once and thereby fix which check comes first. "two sources before their
// gates" has replace and fields at format 1: fields alone would ask for format 4, yet the answer
// must be the exactly-one message. Likewise "direction" lists option n twice but must complain
// about the direction, and "typed MIPS offset" must report the byte range, since 4 + 8 exceeds the
// 8 guarded bytes.
TEST_F(Manifest, EachRuleGivesItsExactText) {
  // The owner that most rows refer to. Where it stands matters: a bare key after a [[feature]]
  // header belongs to that feature. Rows testing a package-level key such as requirement = [] or
  // plugin = [] therefore put it between head() and F. The rows about absent ownership leave F
  // out, and they show that ownership is checked before the format gate: requirement = [] at
  // format 3 gets the ownership message and not the one about format 7.
  const std::string F = feature("f");
  // Valid at any format used below, and its range fits every encoding it is paired with, so a row
  // that uses it fails for another reason. Its upper bound of 10 makes 11 the first value outside,
  // which is what the "when_integer bounds" row compares with.
  const std::string n = int_option("f", "n", 0, 10, 0);
  // Limits are probed one step outside. Step 3 from 0 gives 0, 3, 6, 9, so a default of 10 is off
  // the grid. A range up to 255 with addend 1 reaches 256, too much for u8. Two bytes at user
  // offset 2047 touch byte 2048, the next sector; raw sectors end at 2352. Offset 8796093022208
  // divided by 2048 is 4294967296, an LBA that no longer fits 32 bits. Five bytes at address
  // 4294967292 end one past the 32-bit space, where four would fit.
  const std::vector<Case> cases = {
      // header and package keys
      {"format 0", head(0), "unsupported format_version"},
      {"format 14", head(14), "unsupported format_version"},
      {"empty link name", head(1) + "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n",
       "empty or duplicate author link name"},
      {"duplicate link",
       head(1) + "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\n"
                 "url = \"https://b\"\n",
       "empty or duplicate author link name"},
      {"link scheme", head(1) + "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n",
       "author link URL must use http or https"},
      {"link scheme in capitals", head(1) + "[[author_link]]\nname = \"a\"\nurl = \"HTTPS://a\"\n",
       "author link URL must use http or https"},
      {"source url", head(1) + "source_url = \"ftp://x\"\n", "source URL must use http or https"},
      {"channel", head(1) + "channel = \"beta\"\n", "channel must be stable, experimental or developer"},
      {"package id", head(1, "Demo"), "invalid package id"},
      {"build metadata", head(1, "demo.pkg", "1.2.3+b"), "invalid semantic version"},
      {"separator in pre-release", head(1, "demo.pkg", "1.0.0-x/../../y"), "invalid semantic version"},
      {"empty name", "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"\"\n", "package name is empty"},
      {"resolver", head(1) + "resolver = \"custom\"\n", "resolver must be declarative or builtin:<id>"},
      {"save compatibility", head(1) + "save_compatibility = \"none\"\n",
       "save_compatibility must be shared or isolated"},
      {"prepare before 9", head(8) + "prepare = \"prep\"\n",
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare id", head(9) + "prepare = \"Prep\"\n",
       "media preparation requires format_version 9 and a valid provider id"},
      {"no target", "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n",
       "package has no [[target]] entries"},
      {"empty game id",
       "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\n"
       "game_id = \"VLTD\"\n[[target]]\ngame_id = \"\"\n",
       "target game_id is empty"},
      {"dependency id", head(1) + "[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
      {"conflict id", head(1) + "conflicts = [\"ok\", \"No\"]\n", "invalid conflict id"},
      // features
      {"empty feature array", head(1) + "feature = []\n", "package has no [[feature]] entries"},
      {"duplicate feature", head(1) + F + F, "invalid or duplicate feature id"},
      {"feature id", head(1) + feature("F"), "invalid or duplicate feature id"},
      {"feature name", head(1) + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
      {"vsync before 11", head(10) + feature("f", "vsync = \"off\"\n"), "feature vsync requires format_version 11"},
      {"vsync value", head(11) + feature("f", "vsync = \"on\"\n"), "feature vsync must be \"off\""},
      {"feature channel before 6", head(5) + feature("f", "channel = \"stable\"\n"),
       "per-feature channel requires format_version 6"},
      {"feature channel", head(6) + feature("f", "channel = \"dev\"\n"),
       "channel must be stable, experimental or developer"},
      // options
      {"divisor before 13", head(12) + F + int_option("f", "n", 0, 10, 0, "slider = true\ndisplay_divisor = 10\n"),
       "display_divisor requires a format-13 integer slider"},
      {"divisor without slider", head(13) + F + int_option("f", "n", 0, 10, 0, "display_divisor = 10\n"),
       "display_divisor requires a format-13 integer slider"},
      {"divisor not a power", head(13) + F + int_option("f", "n", 0, 10, 0, "slider = true\ndisplay_divisor = 20\n"),
       "display_divisor must be a power of ten from 1 to 1000000"},
      {"slider on decimal",
       head(12) + F +
           "[[option]]\nfeature = \"f\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\n"
           "slider = true\nmin = 0\nmax = 1\ndefault = \"0\"\n",
       "slider requires an integer option"},
      {"wheel before 12", head(11) + F + int_option("f", "n", 0, 10, 0, "allow_wheel = true\n"),
       "binding/slider options require format_version 12"},
      {"wheel on integer", head(12) + F + int_option("f", "n", 0, 10, 0, "allow_wheel = true\n"),
       "allow_wheel requires a binding option"},
      {"binding before 12",
       head(11) + F +
           "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"binding\"\n"
           "default = \"none\"\n",
       "binding/slider options require format_version 12"},
      {"option feature", head(1) + F + int_option("g", "n", 0, 10, 0), "option references unknown feature"},
      {"duplicate option", head(1) + F + n + n, "invalid or duplicate option id"},
      {"boolean default",
       head(1) + F +
           "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
           "default = \"yes\"\n",
       "boolean default must be true or false"},
      {"choice default",
       head(1) + F +
           "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
           "default = \"z\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n",
       "choice default is not declared"},
      {"no choices",
       head(1) + F +
           "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
           "default = \"a\"\nchoice = []\n",
       "choice default is not declared"},
      {"integer off grid", head(1) + F + int_option("f", "n", 0, 10, 10, "step = 3\n"),
       "invalid integer bounds/default"},
      {"integer step 0", head(1) + F + int_option("f", "n", 0, 10, 0, "step = 0\n"), "invalid integer bounds/default"},
      {"integer bounds", head(1) + F + int_option("f", "n", 5, 1, 3), "invalid integer bounds/default"},
      {"decimal bounds",
       head(1) + F +
           "[[option]]\nfeature = \"f\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\n"
           "min = 2\nmax = 0\ndefault = \"1\"\n",
       "invalid decimal bounds/default"},
      {"binding default",
       head(12) + F +
           "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"binding\"\n"
           "default = \"key:0\"\n",
       "invalid input binding default"},
      {"option type", head(1) + F + "[[option]]\nfeature = \"f\"\nid = \"x\"\nlabel = \"X\"\ntype = \"color\"\n",
       "unknown option type"},
      {"disabled_by itself", head(1) + F + int_option("f", "n", 0, 10, 0, "disabled_by = \"n\"\n"),
       "option disabled_by references itself"},
      {"disabled_by a choice",
       head(1) + F + choice_option("f", "c") + int_option("f", "n", 0, 10, 0, "disabled_by = \"c\"\n"),
       "option disabled_by must name a boolean option in the same feature"},
      // resources and conditions
      {"resources before 5", head(4) + "resource = []\n", "resources require format_version 5"},
      {"verified media before 8",
       head(7) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
           "format = \"psx-disc\"\n",
       "verified media requires format_version 8"},
      {"media size 0",
       head(8) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 0\nsha256 = \"" + kSha + "\"\n",
       "invalid verified media identity or format"},
      {"disc too large",
       head(8) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n"
           "size = 536870913\nsha256 = \"" +
           kSha + "\"\n",
       "invalid verified media identity or format"},
      {"upper-case hash",
       head(8) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 5\nsha256 = \"" +
           std::string(64, 'A') + "\"\n",
       "invalid verified media identity or format"},
      {"verified directory", head(8) + F + media_resource("r", "format = \"directory\"\n"),
       "invalid verified media identity or format"},
      {"default climbs", head(5) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"../x\"\n",
       "resource default must be a safe package-relative file or folder"},
      {"default absolute", head(5) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"/x\"\n",
       "resource default must be a safe package-relative file or folder"},
      {"default drive", head(5) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"C:x\"\n",
       "resource default must be a safe package-relative file or folder"},
      {"input without preparer",
       head(9) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n",
       "source inputs require a trusted preparer"},
      {"shared source not input",
       head(9) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
           "shared_source = \"s\"\n",
       "shared_source requires an input resource and valid id"},
      {"shared source before 9",
       head(8) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
           "shared_source = \"s\"\n",
       "source bindings require format_version 9"},
      {"hidden default before 9",
       head(8) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n"
           "default = \"sub\"\n",
       "source bindings require format_version 9"},
      {"half a condition",
       head(10) + F + n + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nwhen_option = \"n\"\n",
       "resource condition requires both when_option and when_value"},
      {"conflicting conditions",
       head(10) + F + n +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
           "when_option = \"n\"\nwhen_value = \"1\"\nwhen = { n = \"2\" }\n",
       "resource has conflicting conditions for n"},
      {"condition on another feature",
       head(10) + F + feature("g") + int_option("g", "m", 0, 10, 0) +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nwhen = { m = \"1\" }\n",
       "resource references unknown option"},
      {"condition off grid",
       head(10) + F + int_option("f", "n", 0, 10, 0, "step = 2\n") +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nwhen = { n = \"3\" }\n",
       "resource condition has invalid option value"},
      {"condition before 10",
       head(9) + F + n + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nwhen = { n = \"1\" }\n",
       "conditional resources require format_version 10"},
      {"resource feature", head(5) + F + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n",
       "resource references unknown feature"},
      {"duplicate resource",
       head(5) + F +
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
           "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n",
       "invalid or duplicate resource id"},
      {"resource label", head(5) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n",
       "resource label is empty"},
      {"resource format", head(5) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n",
       "unsupported resource format"},
      // constraints and requirements
      {"constraints before 3", head(2) + "constraint = []\n", "constraints require format_version 3"},
      {"requires_feature before 4",
       head(3) + F + feature("g") +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"g\"\n",
       "requires_feature constraints require format_version 4"},
      {"unknown kind before 4", head(3) + F + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered\"\n",
       "unknown constraint kind"},
      {"constraint feature", head(3) + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n",
       "constraint references unknown feature"},
      {"one option",
       head(3) + F + n +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
           "direction = \"nondecreasing\"\noptions = [\"n\"]\n",
       "ordered_integer requires at least two options"},
      {"direction",
       head(3) + F + n +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"up\"\n"
           "options = [\"n\", \"n\"]\n",
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"boolean in chain",
       head(3) + F + n + bool_option("f", "b") +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
           "options = [\"n\", \"b\"]\n",
       "ordered_integer must reference same-feature integer options"},
      {"other feature in chain",
       head(3) + F + feature("g") + n + int_option("g", "m", 0, 10, 0) +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
           "direction = \"nondecreasing\"\noptions = [\"n\", \"m\"]\n",
       "ordered_integer must reference same-feature integer options"},
      {"duplicate in chain",
       head(3) + F + n +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
           "direction = \"nondecreasing\"\noptions = [\"n\", \"n\"]\n",
       "ordered_integer contains a duplicate option"},
      {"defaults break the chain",
       head(3) + F + int_option("f", "a", 0, 10, 5) + int_option("f", "b", 0, 10, 3) +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
           "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
       "constraint defaults are invalid: Label a must be less than or equal to Label b"},
      {"requires unknown feature",
       head(4) + F +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"g\"\n",
       "requires_feature references unknown feature"},
      {"requires half an option",
       head(4) + F + feature("g") +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"g\"\nrequires_option = \"m\"\n",
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"requires an owning option",
       head(4) + F + feature("g") + n +
           "[[constraint]]\nfeature = \"f\"\n"
           "kind = \"requires_feature\"\nrequires_feature = \"g\"\n"
           "requires_option = \"n\"\nrequires_value = \"1\"\n",
       "requires_feature references unknown option"},
      {"requires a value out of range",
       head(4) + F + feature("g") + int_option("g", "m", 0, 10, 0) +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"g\"\nrequires_option = \"m\"\nrequires_value = \"11\"\n",
       "requires_feature references invalid option value"},
      {"requirement without features", head(3) + "requirement = []\n",
       "requirements require explicit [[feature]] ownership"},
      {"requirement before 7", head(6) + "requirement = []\n" + F, "requirements require format_version 7"},
      {"requirement stray key",
       head(7) + F +
           "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"g\"\n"
           "versions = \"1\"\n",
       "requirement has unknown field: versions"},
      {"requirement feature",
       head(7) + F + "[[requirement]]\nfeature = \"g\"\npackage = \"o\"\nrequires_feature = \"g\"\n",
       "requirement references unknown feature"},
      {"requirement id",
       head(7) + F + "[[requirement]]\nfeature = \"f\"\npackage = \"Other\"\nrequires_feature = \"g\"\n",
       "requirement references an invalid id"},
      {"requirement on itself",
       head(7) + F +
           "[[requirement]]\nfeature = \"f\"\npackage = \"demo.pkg\"\n"
           "requires_feature = \"g\"\n",
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"requirement version",
       head(7) + F +
           "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"g\"\n"
           "version = \"\"\n",
       "requirement version is empty"},
      {"requirement condition",
       head(7) + F +
           "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"g\"\n"
           "when = { z = \"1\" }\n",
       "requirement references unknown option"},
      // patches
      {"patch feature",
       head(1) + F +
           "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
           "replace = \"01\"\n",
       "patch references unknown feature"},
      {"patch target", head(1) + F + patch("target = \"ram\"\n"),
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"negative address", head(1) + F + patch("target = \"main_exe\"\naddress = -4\n"), "patch address is negative"},
      {"negative offset", head(1) + F + patch("target = \"disc\"\noffset = -1\n"), "patch offset is negative"},
      {"0x prefix",
       head(1) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0xDEAD\"\nreplace = \"0000\"\n"),
       "patch expected must be non-empty hex"},
      {"odd digits", head(1) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"ABC\"\nreplace = \"00\"\n"),
       "patch expected must be non-empty hex"},
      {"only separators",
       head(1) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \" _ \"\nreplace = \"00\"\n"),
       "patch expected must be non-empty hex"},
      {"two sources before their gates",
       head(1) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace = \"01\"\nfields = []\n"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"no source", head(1) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"replace length",
       head(1) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nreplace = \"01\"\n"),
       "patch expected/replace must be equal-length non-empty hex"},
      {"replace_from before 2",
       head(1) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\" }\n"),
       "replace_from requires format_version 2"},
      {"replace_from stray key",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\", bogus = 1 }\n"),
       "replace_from has unknown field: bogus"},
      {"replace_from offset",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\", offset = -1 }\n"),
       "replace_from offset must not be negative"},
      {"replace_from encoding",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u24\" }\n"),
       "replace_from encoding is unsupported"},
      {"typed MIPS before 3",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default before 3",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\", "
                 "omit_when_default = true }\n"),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"replace_from a boolean",
       head(2) + F + bool_option("f", "b") +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"b\", encoding = \"u8\" }\n"),
       "replace_from must reference a same-feature integer option"},
      {"replace_from beyond the guard",
       head(2) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                 "replace_from = { option = \"n\", encoding = \"u16le\", "
                 "offset = 3 }\n"),
       "replace_from value exceeds expected byte range"},
      {"range with addend",
       head(2) + F + int_option("f", "n", 0, 255, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\", addend = 1 }\n"),
       "replace_from option range/addend does not fit encoding"},
      {"negative range",
       head(2) + F + int_option("f", "n", -1, 10, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\" }\n"),
       "replace_from option range/addend does not fit encoding"},
      {"typed MIPS 12 bytes",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 " 00000000\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS unaligned",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 2\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS on disc",
       head(3) + F + n +
           patch("target = \"disc_raw\"\noffset = 0\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS addend",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\", "
                 "addend = 1 }\n"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS offset",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\", "
                 "offset = 4 }\n"),
       "replace_from value exceeds expected byte range"},
      {"ORI into another register",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\n"
                 "expected = \"34 12 04 3C 78 56 85 34\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"LUI into register 0",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\n"
                 "expected = \"34 12 00 3C 78 56 00 34\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"LUI with rs",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"34 12 24 3C 78 56 84 34\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"fields before 4",
       head(3) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ replace = \"01\" }]\n"),
       "sparse patch fields require format_version 4"},
      {"no fields", head(4) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n"),
       "sparse patch fields must not be empty"},
      {"field stray key",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ replace = \"01\", x = 1 }]\n"),
       "sparse patch field has unknown field: x"},
      {"field offset",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ replace = \"01\", offset = -1 }]\n"),
       "sparse patch field offset must not be negative"},
      {"field literal and addend",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ replace = \"01\", addend = 1 }]\n"),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"empty field", head(4) + F + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{}]\n"),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field addend alone",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ addend = 1 }]\n"),
       "sparse dynamic field requires option and encoding"},
      {"field encoding",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ option = \"n\", encoding = \"u7\" }]\n"),
       "sparse dynamic field encoding is unsupported"},
      {"field on a boolean",
       head(4) + F + bool_option("f", "b") +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ option = \"b\", encoding = \"u8\" }]\n"),
       "sparse dynamic field must reference a same-feature integer option"},
      {"field range",
       head(4) + F + int_option("f", "n", 0, 300, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ option = \"n\", encoding = \"u8\" }]\n"),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"field typed MIPS unaligned",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00 00 " + kLuiOri +
                 "\"\n"
                 "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\", "
                 "offset = 2 }]\n"),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"field empty literal",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "fields = [{ replace = \"\" }]\n"),
       "sparse patch literal field must be non-empty hex"},
      {"field past the guard",
       head(4) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\n"
                 "fields = [{ replace = \"0102\", offset = 1 }]\n"),
       "sparse patch field exceeds expected guard"},
      {"fields overlap",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                 "fields = [{ option = \"n\", encoding = \"u16le\" }, "
                 "{ option = \"n\", encoding = \"u8\", offset = 1 }]\n"),
       "sparse patch fields overlap"},
      {"literal on an ORI immediate",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 "\"\nfields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, "
                 "{ replace = \"AA\", offset = 4 }]\n"),
       "sparse patch fields overlap"},
      {"user sector boundary",
       head(1) + F +
           patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\n"
                 "replace = \"0101\"\n"),
       "disc patch may not cross a sector boundary"},
      {"raw sector boundary",
       head(1) + F +
           patch("target = \"disc_raw\"\noffset = 2351\nexpected = \"0000\"\n"
                 "replace = \"0101\"\n"),
       "disc patch may not cross a sector boundary"},
      {"disc LBA",
       head(1) + F + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n"),
       "disc patch LBA exceeds runtime index range"},
      {"guest space end",
       head(1) + F +
           patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"0000000000\"\n"
                 "replace = \"0101010101\"\n"),
       "main_exe patch exceeds 32-bit guest address space"},
      {"guest space start",
       head(1) + F +
           patch("target = \"main_exe\"\naddress = 4294967296\nexpected = \"00\"\n"
                 "replace = \"01\"\n"),
       "main_exe patch exceeds 32-bit guest address space"},
      {"when_integer before 4",
       head(3) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"eq\", value = 1 }\n"),
       "when_integer requires format_version 4"},
      {"when_integer stray key",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"eq\", value = 1, x = 2 }\n"),
       "when_integer has unknown field: x"},
      {"when_integer op",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"gte\", value = 1 }\n"),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"when_integer on a boolean",
       head(4) + F + bool_option("f", "b") +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"b\", op = \"eq\", value = 1 }\n"),
       "when_integer must reference a same-feature integer option"},
      {"when_integer bounds",
       head(4) + F + n +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"lt\", value = 11 }\n"),
       "when_integer value is outside option bounds"},
      {"when_integer equality off grid",
       head(4) + F + int_option("f", "n", 0, 10, 0, "step = 2\n") +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"eq\", value = 5 }\n"),
       "when_integer equality value is not selectable"},
      {"patch condition",
       head(1) + F +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_option = \"z\"\nwhen_value = \"1\"\n"),
       "patch references unknown option"},
      // overlays
      {"overlay without features", disc_head(4) + "overlay = []\n",
       "disc overlays require explicit [[feature]] ownership"},
      {"overlay feature", disc_head(4) + F + "[[overlay]]\nfeature = \"g\"\n", "overlay references unknown feature"},
      {"overlay alias disc", disc_head(4) + F + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\n",
       "overlay target must be disc_raw or disc_user"},
      {"overlay offset", disc_head(4) + F + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n",
       "overlay offset is negative"},
      {"overlay two sources", disc_head(10) + F + overlay("file = \"abc.bin\"\nresource = \"r\"\n"),
       "overlay requires exactly one file or resource"},
      {"overlay no source", disc_head(10) + F + overlay(""), "overlay requires exactly one file or resource"},
      {"overlay path", disc_head(4) + F + overlay("file = \"../abc.bin\"\n"), "overlay file path is unsafe"},
      {"resource overlay before 10", disc_head(9) + F + overlay("resource = \"r\"\n"),
       "resource overlays require format_version 10"},
      {"overlay input resource",
       disc_head(10) + "prepare = \"prep\"\n" + F + media_resource("r", "input_only = true\n") +
           overlay("resource = \"r\"\nsize = 1\nexpected_sha256 = \"" + kSha + "\"\n"),
       "overlay requires a verified same-feature file resource"},
      {"overlay unverified resource",
       disc_head(10) + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" +
           overlay("resource = \"r\"\nsize = 1\n"),
       "overlay requires a verified same-feature file resource"},
      {"overlay slice",
       disc_head(10) + F + media_resource("r") + overlay("resource = \"r\"\nresource_offset = 50\nsize = 51\n"),
       "overlay resource slice is out of bounds"},
      {"overlay hash case",
       disc_head(4) + F +
           "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
           "file = \"abc.bin\"\nsha256 = \"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"\n",
       "overlay hashes must be lowercase SHA-256"},
      {"resource overlay guard", disc_head(10) + F + media_resource("r") + overlay("resource = \"r\"\nsize = 10\n"),
       "resource overlay requires expected_sha256"},
      {"empty payload", disc_head(4) + F + overlay("file = \"empty.bin\"\n"), "overlay payload is empty"},
      {"payload digest",
       disc_head(4) + F +
           "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
           "file = \"abc.bin\"\nsha256 = \"" +
           kSha + "\"\n",
       "overlay payload checksum failed"},
      {"when_feature before 4",
       disc_head(3) + F + overlay("file = \"abc.bin\"\n") +
           "when_feature = { package = \"o\", feature = \"g\", enabled = true }\n",
       "overlay when_feature requires format_version 4"},
      {"when_feature stray key",
       disc_head(4) + F + overlay("file = \"abc.bin\"\n") +
           "when_feature = { package = \"o\", feature = \"g\", enabled = true, note = \"x\" }\n",
       "overlay when_feature has unknown field: note"},
      {"when_feature id",
       disc_head(4) + F + overlay("file = \"abc.bin\"\n") +
           "when_feature = { package = \"O\", feature = \"g\", enabled = true }\n",
       "overlay when_feature references an invalid id"},
      {"second target without digest",
       "format_version = 4\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\n"
       "game_id = \"VLTD\"\ndisc_sha256 = \"" +
           kSha + "\"\n[[target]]\ngame_id = \"OTHER\"\n" + F + overlay("file = \"abc.bin\"\n"),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      // plugins, derived discs, host-only features
      {"plugin without features", head(5) + "plugin = []\n", "plugins require explicit [[feature]] ownership"},
      {"plugin before 5", head(4) + "plugin = []\n" + F, "plugins require format_version 5"},
      {"plugin feature", head(5) + F + "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n",
       "plugin references unknown feature"},
      {"plugin id", head(5) + F + "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n", "invalid plugin id"},
      {"plugin netplay case", head(11) + F + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"Input\"\n",
       "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
      {"host_only before 11", head(10) + F + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n",
       "plugin netplay = \"host_only\" requires format_version 11"},
      {"derived disc with features", head(1) + F + "[[derived_disc]]\npatch = \"p.vcdiff\"\n",
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"derived disc kind",
       head(1) + "[[derived_disc]]\nkind = \"bsdiff\"\npatch = \"p.vcdiff\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
       "derived_disc kind must be vcdiff"},
      {"derived disc path",
       head(1) + "[[derived_disc]]\npatch = \"../p.vcdiff\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
       "derived_disc patch path is unsafe"},
      {"derived disc hash",
       head(1) + "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 1\noutput_sha256 = \"" + std::string(64, 'F') + "\"\n",
       "derived_disc hashes must be lowercase SHA-256"},
      {"derived disc size",
       head(1) + "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 0\noutput_sha256 = \"" + kSha + "\"\n",
       "derived_disc output_size must be positive"},
      {"derived disc missing",
       head(1) + "[[derived_disc]]\npatch = \"q.vcdiff\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
       "derived_disc patch asset is missing: q.vcdiff"},
      {"derived disc folder",
       head(1) + "[[derived_disc]]\npatch = \"sub\"\npatch_sha256 = \"" + kSha +
           "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n",
       "derived_disc patch asset is missing: sub"},
  };
  // The rows are independent, since each read() replaces the manifest, so they can be reordered or
  // extended freely. EXPECT keeps the loop going after a mismatch, so one run reports all the rows
  // that differ. A new format gate is best given two rows, as the vsync key has: format 10 for the
  // gate message and format 11 for the message about the value.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.message) << c.what;
}

// A feature becomes host-only through its plugin; no key of the feature itself says so. From then
// on, whatever else the feature owns is restricted. The rows cover the kinds of contribution one
// by one, and the last row is the counterpart that must be accepted.
TEST_F(Manifest, HostOnlyFeatureMayContributeOnlyHostOnlyPluginsAndFiles) {
  // The host_only value needs format 11, so the manifests in this test start at that format. With
  // an older head they would stop at the gate and never reach the rule under test.
  const std::string plugin = "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n";
  // The same text for each kind of contribution. It names the feature and not the offending table,
  // so a failing row is told apart only by its what field.
  const std::string refused =
      "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files";
  // The resource rows draw the line inside one kind of table: a folder or a source input is
  // refused, while a plain file resource is allowed. The second plugin shows that a feature may
  // not mix host_only with another netplay value.
  const std::vector<Case> cases = {
      {"directory resource", "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"directory\"\n",
       refused},
      {"input resource", "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n", refused},
      {"second plugin", "[[plugin]]\nfeature = \"f\"\nid = \"q\"\nnetplay = \"local_view\"\n", refused},
      {"patch", "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
       refused},
      {"requirement", "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"g\"\n", refused},
      {"file resource", "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n", ""},
  };
  // The host_only plugin is appended after the part under test, so the reader has to judge the
  // feature once all its parts are known and not as each table goes by. The prepare key is there
  // for the input resource: without it that row would be refused for lacking a preparer, which is
  // a different message.
  for (const Case& c : cases)
    EXPECT_EQ(read(head(11) + "prepare = \"prep\"\n" + feature("f") + c.text + plugin), c.message) << c.what;
  ModPackage p;
  // Only f has the plugin. The second feature shows that the mark is kept for each feature and
  // does not spread over the whole package.
  ASSERT_EQ(read(head(11) + feature("f") + feature("g") + plugin, &p), "");
  EXPECT_TRUE(p.features[0].host_only);
  EXPECT_FALSE(p.features[1].host_only);
  // An overlay on a host-only feature is refused too.
  EXPECT_EQ(read(disc_head(11) + feature("f") + plugin + overlay("file = \"abc.bin\"\n")), refused);
}

// The texts cover the stages at which reading can break off: an unclosed array, an absent
// format_version, a wrong type for author, feature or a target entry, a verified disc with no
// digest, and a when_feature without enabled. Two are subtle. A decimal option takes bounds
// written as TOML integers but not the float 0.5, and an integer option does not take its default
// as a quoted "1".
TEST_F(Manifest, LibraryErrorsAreOneLineAndEndTheRead) {
  // Syntax errors, missing required keys and wrong types: the wording is
  // the reader's own, but each ends the read with one line.
  for (const std::string& text :
       {std::string("format_version = 1\nid = [\n"), std::string("id = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n"),
        head(1) + "author = 5\n", head(1) + "feature = 5\n",
        std::string("format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\ntarget = [1]\n"),
        head(8) + feature("f") +
            "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 5\n",
        head(1) + feature("f") +
            "[[option]]\nfeature = \"f\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\nmin = 0.5\n"
            "max = 1\ndefault = \"1\"\n",
        head(1) + feature("f") +
            "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\n"
            "max = 1\ndefault = \"1\"\n",
        head(4) + feature("f") +
            "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"abc.bin\"\n"
            "sha256 = \"" +
            kAbcSha + "\"\nwhen_feature = { package = \"o\", feature = \"g\" }\n"}) {
    // The wording is left open here, so only the fact of a refusal is tested below. That the
    // message starts with the path and has one line is already checked inside read().
    const std::string message = read(text);
    EXPECT_FALSE(message.empty()) << text;
  }
  // A missing file reports the path it could not open.
  std::string error;
  ModPackage p;
  // Calls the reader directly, because read() would first create the manifest. The folder "none"
  // does not exist, so opening fails before there is any text to parse.
  EXPECT_FALSE(ModPackageManager::read_manifest(pkg_ / "none" / "manifest.toml", p, &error));
  // Looks for the phrase anywhere in the message, unlike the tables, which compare the whole of
  // it.
  EXPECT_NE(error.find("cannot open " + (pkg_ / "none" / "manifest.toml").string()), std::string::npos) << error;
}

// Each bound of a manifest, a file just inside and just outside it; the
// refusal follows the path once. The sections are lines of a multi-line
// description that begin with "[", which the bound counts as headers.
TEST_F(Manifest, EachBoundJustInsideAndJustOutside) {
  // Everything between the triple quotes is one string value, so the text is valid TOML whatever n
  // is, and the variant just inside the bound can be accepted. Real headers would bring in rules
  // of their own. Around 200,000 such lines take some 400,000 bytes, far below the size bound and
  // the line bound, so neither of those can answer first.
  const auto sections = [](size_t n) {
    std::string text = "description = \"\"\"\n";
    for (size_t i = 0; i < n; ++i) text += "[\n";
    // The closing quotes stand on a line of their own, which does not begin with "[" and so does
    // not add to the count.
    return text + "\"\"\"\n";
  };
  // The texts are grown from a valid format-1 head, so a text inside its bound has nothing else to
  // be refused for. "#" begins a comment in TOML, so lines that start with it change nothing in
  // the manifest.
  const std::vector<bound_texts::BoundText> texts =
      bound_texts::at_each_bound(head(1), kModManifestLimits, "#", sections);
  // Paired with the texts by position: for each bound first the accepted file, then the refused
  // one, in the order size, lines, line length, sections. The size and length rows are exactly one
  // byte over, 16,777,217 against 16,777,216 and 8,388,609 against 8,388,608. The line number in
  // the third refusal depends on how many lines stand before the long one, so a head with another
  // number of lines changes it.
  const std::vector<std::string> refusals = {
      "", "the file is 16,777,217 bytes, more than the 16,777,216 a mod manifest may hold",
      "", "the file has more than 1,000,000 lines",
      "", "the file line 6 is 8,388,609 bytes long, more than the 8,388,608 a line may hold",
      "", "the file has more than 200,000 sections"};
  // Must be an ASSERT: the loop below indexes both vectors with the same i, and a shorter refusals
  // would be read past its end. It also fails as soon as the helper yields texts for a bound that
  // has no expected answer here.
  ASSERT_EQ(texts.size(), refusals.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(read(texts[i].text), refusals[i]) << texts[i].what;
}

// Two manifests that must be accepted: one in the old style without any [[feature]], then one at
// format 13 with features, options, resources, patches and plugins. The checks look at what the
// reader fills in when a key is absent, and at values of the wrong type that it passes over in
// silence instead of refusing.
TEST_F(Manifest, ValidFormsReadWithTheirDefaults) {
  ModPackage p;
  // Several lenient forms at once. prepare = 7 passes at format 1, although a string there is
  // refused before format 9. "DE AD_be_ef" mixes case, blanks and underscores and still counts as
  // four bytes, the same length as replace. Offset 2348 plus 4 is 2352, so the patch ends exactly
  // at the end of a raw sector.
  ASSERT_EQ(read(head(1) + "author = \"Ann\"\ndescription = \"Desc\"\nchannel = \"experimental\"\n"
                           "source_url = \"https://example.org\"\nprepare = 7\n"
                           "[[dependency]]\nid = \"base.pkg\"\n[[patch]]\ntarget = \"disc\"\noffset = 2348\n"
                           "expected = \"DE AD_be_ef\"\nreplace = \"00000000\"\n",
                 &p),
            "");
  EXPECT_EQ(p.format_version, 1u);
  // The manifest gives a URL but no name to show for it, so the reader supplies this one.
  EXPECT_EQ(p.source_name, "Project page");
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.prepare, "");  // a number is no preparer id: lenient
  // The folder that holds the manifest, not the path of the manifest itself.
  EXPECT_EQ(p.root, pkg_);
  ASSERT_EQ(p.dependencies.size(), 1u);
  // A dependency that gives only an id accepts any version, and this is how that is stored.
  EXPECT_EQ(p.dependencies[0].version, "*");
  // The implicit feature carries the package's texts and channel.
  ASSERT_EQ(p.features.size(), 1u);
  // Without a [[feature]] table the reader creates one feature with this id, so that code working
  // on features needs no separate path for old packages.
  EXPECT_EQ(p.features[0].id, "legacy");
  EXPECT_TRUE(p.features[0].legacy);
  EXPECT_EQ(p.features[0].name, "Demo");
  EXPECT_EQ(p.features[0].author, "Ann");
  EXPECT_EQ(p.features[0].channel, ModChannel::experimental);
  ASSERT_EQ(p.patches.size(), 1u);
  // The patch table has no feature key. With no declared features it falls to the implicit one,
  // whereas in a feature-style package the owner has to exist.
  EXPECT_EQ(p.patches[0].feature, "legacy");
  // "disc" is accepted for a patch as another name for disc_raw. An overlay does not accept that
  // alias, as the "overlay alias disc" row shows.
  EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw);
  EXPECT_EQ(p.patches[0].expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));

  // Feature-style: option types, conditions, orders and plugins.
  const std::string text =
      head(13) + "resolver = \"builtin:\"\n" +
      feature("f", "default_enabled = \"true\"\nquick = true\nvsync = \"off\"\nchannel = \"developer\"\n") +
      feature("g") + int_option("f", "n", -10, 10, -5, "step = \"3\"\nslider = true\ndisplay_divisor = 1000\n") +
      "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = true\n"
      "[[option]]\nfeature = \"f\"\nid = \"k\"\nlabel = \"K\"\ntype = \"binding\"\nallow_wheel = true\n"
      "default = \"key:511,wheel:up,none\"\n"
      "[[option]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"Other n\"\ntype = \"decimal\"\nmin = 0\nmax = 2\n"
      "default = \"1e0\"\n" +
      "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\ndefault = \"sub\"\n"
      "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-mode2\"\nsize = 1051200000\n"
      "sha256 = \"" +
      kSha + "\"\n" + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n") +
      patch("target = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"01\"\norder = -3\n") +
      patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"" + std::string("00000000") +
            "\"\nfields = [{ replace = \"AA\", offset = 2 }]\nwhen = { n = \"-5\", b = \"false\" }\n"
            "when_integer = { option = \"n\", op = \"gt\", value = 5 }\n") +
      "[[plugin]]\nfeature = \"g\"\nid = \"p1\"\n[[plugin]]\nfeature = \"g\"\nid = \"p2\"\nnetplay = \"input\"\n"
      "[[plugin]]\nfeature = \"g\"\nid = \"p3\"\nnetplay = \"\"\n";
  // p is used again, but read() assigns a whole new package to it, so nothing of the first
  // manifest remains. The text also shows two forms that are let through: a resolver of "builtin:"
  // with nothing behind the colon, and a binding default that lists a key, a wheel direction and
  // none, separated by commas.
  ASSERT_EQ(read(text, &p), "");
  ASSERT_EQ(p.features.size(), 2u);
  // A reference into p.features, valid only while p is left alone. Another read() into p in this
  // test would have to come after the last use of f.
  const ModFeature& f = p.features[0];
  EXPECT_FALSE(f.default_enabled);  // the string "true" is no boolean: lenient
  EXPECT_TRUE(f.quick);
  EXPECT_TRUE(f.vsync_off);
  EXPECT_EQ(f.channel, ModChannel::developer);
  EXPECT_EQ(f.group, "General");
  EXPECT_EQ(p.features[1].channel, ModChannel::stable);
  // In the order of the text: n, b and k of feature f, then n of feature g. Two options share the
  // id n, which is allowed because ids have to be unique only within one feature. The resources
  // called r below follow the same rule.
  ASSERT_EQ(p.options.size(), 4u);
  // Written as a TOML integer but kept as text. The value also proves that the quoted step "3" has
  // no effect: steps of 3 from -10 give -10, -7, -4, so a default of -5 would have been refused as
  // off the grid.
  EXPECT_EQ(p.options[0].default_value, "-5");
  EXPECT_EQ(p.options[0].step, 1);  // a string step counts as absent
  // A power of ten inside the permitted 1 to 1000000. It is taken only because the option is also
  // a slider and the format is 13; the rule table has a row for each of those two conditions.
  EXPECT_EQ(p.options[0].display_divisor, 1000);
  EXPECT_EQ(p.options[1].default_value, "false");  // a TOML boolean default counts as absent
  // The option n of the second feature. It kept its own type, so it was not mixed up with the
  // integer option of the same id. Its default "1e0" shows that a decimal may be written with an
  // exponent.
  EXPECT_EQ(p.options[3].type, ModOptionType::decimal);
  EXPECT_EQ(p.resources[0].default_path, "sub");
  // Nearly twice the 536870913 bytes that are refused for psx-disc, so the size limit depends on
  // the declared format.
  EXPECT_EQ(p.resources[1].size, 1051200000u);
  ASSERT_EQ(p.patches.size(), 3u);
  // A patch without an order key takes its position in the manifest, counted from 0.
  EXPECT_EQ(p.patches[0].order, 0);
  EXPECT_EQ(p.patches[1].order, -3);
  // 2 and not 1: the position counts all patches before it, including the one that gives its own
  // order of -3.
  EXPECT_EQ(p.patches[2].order, 2);
  // The text names n first and b second, so what ends up here does not follow the order in which
  // the conditions were written.
  EXPECT_EQ(p.patches[2].when_option, "b");  // the condition that sorts first
  EXPECT_EQ(p.patches[2].when_value, "false");
  // An integer comparison may stand next to an ordinary when table. It is kept in fields of its
  // own and does not take the place of the other conditions.
  EXPECT_TRUE(p.patches[2].has_when_integer);
  EXPECT_EQ(p.patches[2].when_integer_op, ModIntegerPredicateOp::gt);
  ASSERT_EQ(p.plugins.size(), 3u);
  // Plugins are numbered by their position in the manifest, like patches without an order key.
  EXPECT_EQ(p.plugins[2].order, 2);
  EXPECT_TRUE(p.plugins[1].input);
  // An empty netplay reads like an absent one: it is accepted and sets none of the flags. A
  // non-empty word that is not on the list, such as "Input" with a capital, is refused.
  EXPECT_FALSE(p.plugins[2].local_view || p.plugins[2].input || p.plugins[2].host_output || p.plugins[2].host_only);
}

// The other side of the rule table. Most of these rows sit right at the edge of a limit whose far
// side is refused there, so the two tests together pin the limit from both directions.
TEST_F(Manifest, PatchEncodingsAndOverlaysThatFit) {
  const std::string F = feature("f");
  // The sums behind the rows: 2046 + 2 is 2048, the end of a user sector; 4294967292 + 4 is
  // exactly the end of the 32-bit space; -1 to 10 with addend 1 becomes 0 to 11, which fits u8.
  // omit_when_default = false passes at format 2, since only true needs format 3. A literal at
  // byte 2 of the LUI does not clash with the typed field, while one at byte 4 on the ORI
  // immediate does. An ordering comparison may use 5 on a grid of 2, but eq may not.
  const std::vector<Case> accepted = {
      {"user sector end",
       head(1) + F + patch("target = \"disc_user\"\noffset = 2046\nexpected = \"0000\"\nreplace = \"0101\"\n"), ""},
      {"guest space end",
       head(1) + F +
           patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"00000000\"\n"
                 "replace = \"01010101\"\n"),
       ""},
      {"u8 over 0-255",
       head(2) + F + int_option("f", "n", 0, 255, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\" }\n"),
       ""},
      {"negative range lifted",
       head(2) + F + int_option("f", "n", -1, 10, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"n\", encoding = \"u8\", addend = 1, "
                 "omit_when_default = false }\n"),
       ""},
      {"linked LUI/ORI",
       head(3) + F + int_option("f", "n", 0, 10, 0) +
           patch("target = \"main_exe\"\naddress = 8\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
       ""},
      {"fields side by side",
       head(4) + F + int_option("f", "n", 0, 10, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                 "fields = [{ option = \"n\", encoding = \"u16le\" }, "
                 "{ option = \"n\", encoding = \"u8\", offset = 2 }]\n"),
       ""},
      {"literal inside a LUI",
       head(4) + F + int_option("f", "n", 0, 10, 0) +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + kLuiOri +
                 "\"\n"
                 "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, "
                 "{ replace = \"AA\", offset = 2 }]\n"),
       ""},
      {"ordering value off grid",
       head(4) + F + int_option("f", "n", 0, 10, 0, "step = 2\n") +
           patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                 "when_integer = { option = \"n\", op = \"gt\", value = 5 }\n"),
       ""},
      {"whole resource slice",
       disc_head(10) + F + media_resource("r") +
           overlay("resource = \"r\"\nresource_offset = 50\nsize = 50\nexpected_sha256 = \"" + kSha + "\"\n"),
       ""},
      {"host_output before 11", head(10) + F + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_output\"\n",
       ""},
  };
  for (const Case& c : accepted) EXPECT_EQ(read(c.text), c.message) << c.what;

  ModPackage p;
  // The second path contains "..", but it steps back only out of sub and so never leaves the
  // package. What counts is where the path ends up, not whether dots occur in it: "../abc.bin" is
  // refused. Both overlays write at offset 0, and the reader accepts that as well.
  ASSERT_EQ(read(disc_head(4) + F + overlay("file = \"abc.bin\"\n") + overlay("file = \"./sub/../abc.bin\"\n"), &p),
            "");
  ASSERT_EQ(p.overlays.size(), 2u);
  // The manifest gives no size, so the reader takes it from abc.bin, which holds three bytes. An
  // overlay that draws on a resource states its size itself.
  EXPECT_EQ(p.overlays[0].size, 3u);
  EXPECT_EQ(p.overlays[0].order, 0);
  // Overlays are numbered by position, like patches.
  EXPECT_EQ(p.overlays[1].order, 1);
  // The stored path is already joined to the package folder and stripped of "./sub/..", so both
  // overlays lead to the same file.
  EXPECT_EQ(p.overlays[1].file, pkg_ / "abc.bin");
  // True although the manifest has no when_feature at all, so the value alone does not tell
  // whether a condition was given.
  EXPECT_TRUE(p.overlays[0].when_feature_enabled);
}

// Checking the text of a path is not enough once the package folder may hold links. Each kind of
// path that the reader takes from a manifest is tried here: an overlay file, a derived disc patch
// and a resource default.
TEST_F(Manifest, PackagePathsThatLinkOutOfThePackageAreRefused) {
  // A link inside the package that points outside it: lexically the names
  // are safe, but the files they reach are not the package's.
  const std::filesystem::path outside = root() / "outside";
  // The same contents as the assets inside the package. The digest would match and the file can be
  // found, so where the file lies is the only reason left for a refusal.
  modfix::write_file(outside / "abc.bin", "abc");
  modfix::write_file(outside / "p.vcdiff", "VCD");
  // The first argument is where the link leads, the second is the link itself. This form of the
  // call throws when the system does not permit links, and the test then fails at this point.
  std::filesystem::create_symlink(outside, pkg_ / "link");
  // "link/abc.bin" has no ".." and is not absolute, so it can be refused only after the link has
  // been followed.
  EXPECT_EQ(read(disc_head(4) + feature("f") + overlay("file = \"link/abc.bin\"\n")), "overlay file path is unsafe");
  EXPECT_EQ(read(head(1) + "[[derived_disc]]\npatch = \"link/p.vcdiff\"\npatch_sha256 = \"" + kSha +
                 "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n"),
            "derived_disc patch path is unsafe");
  // Here the link itself is the value and not a step on the way to a file, so the last part of a
  // path has to be resolved too.
  EXPECT_EQ(
      read(head(5) + feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"link\"\n"),
      "resource default must be a safe package-relative file or folder");
  // A link that stays inside is fine.
  std::filesystem::create_symlink(pkg_ / "sub", pkg_ / "inner");
  // "inner" leads to the sub folder of the same package. It shows that links are judged by where
  // they lead and are not forbidden as such.
  EXPECT_EQ(
      read(head(5) + feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"inner\"\n"),
      "");
}

}  // namespace
