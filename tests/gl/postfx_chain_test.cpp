// The "pfx 1" chain parser without a GL context: every error with the
// number of its line, the values a chain keeps, the last-pass rules, the
// built-in chains, shader files beside the chain and the 1 MiB limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/bound_texts.h"
#include "gl/postfx_chain.h"

namespace fs = std::filesystem;

namespace {

// Stands for a valid shader in most of the tests here. They compare it as text and nothing
// compiles it. It has no line break, so a file that holds just this body is one line long.
const char* kBody = "void main() { o = vec4(1.0); }";

// A loader for the table: "ok" gives a body, anything else fails.
char* test_loader(const char* arg, const char*, char* error, size_t size) {
  // The comparison takes the whole argument, so a stray character after "ok", such as a carriage
  // return, would end in the failure branch.
  if (std::string(arg) == "ok") {
    // The extra byte holds the terminator, which strlen does not count. The buffer passes to the
    // caller on return, so nothing here frees it.
    char* p = static_cast<char*>(std::malloc(std::strlen(kBody) + 1));
    std::strcpy(p, kBody);
    return p;
  }
  std::snprintf(error, size, "no shader '%s'", arg);
  return nullptr;
}

// Keeps the result, the message and the chain of one parse together. It has no destructor of its
// own, so a test whose parse succeeds has to release the chain, which the Free guard below does.
struct Parsed {
  int ok = 0;
  std::string error;
  PostFxChain chain{};
};

Parsed parse(const std::string& text, PostFxShaderLoader loader = test_loader) {
  Parsed p;
  char err[256];
  // The buffer is turned into a string on the next line whether or not the parse succeeded, so the
  // parser must leave a terminated text in it on success too.
  p.ok = pfx_chain_parse(text.c_str(), "test", loader, "", &p.chain, err, sizeof err);
  p.error = err;
  return p;
}

// Releases a chain when the scope ends, also when a failed ASSERT returns early. It holds a
// pointer, not a copy, so it must be declared after the chain's owner: locals are destroyed in
// reverse order, and the chain is then still alive.
struct Free {
  PostFxChain* c;
  ~Free() { pfx_chain_free(c); }
};

TEST(PostFxChain, ReportsEveryErrorWithItsLine) {
  const std::string head = "pfx 1\npass a\nshader ok\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "line 0: empty preset"},
      {"# one\n\n   # two\n", "line 3: empty preset"},
      {"pfx 1\n", "line 1: no passes"},
      {"# c\npfx 2\n", "line 2: expected 'pfx 1' first"},
      {"pfx\n", "line 1: expected 'pfx 1' first"},
      {"pass a\n", "line 1: expected 'pfx 1' first"},
      {"pfx 1\nscale 2\n", "line 2: 'scale' outside a pass"},
      {"pfx 1\npass\n", "line 2: pass needs a name"},
      {head + "pass a\n", "line 4: duplicate pass 'a'"},
      {head + "shader\n", "line 4: shader needs an argument"},
      {head + "shader missing\n", "line 4: no shader 'missing'"},
      {head + "input u_tex\n", "line 4: input <sampler> <source>"},
      {head + "input t previous\n", "line 4: the first pass has no previous"},
      {head + "input t later\n",
       "line 4: unknown input 'later' (source, mask, depth, history, previous or an earlier pass)"},
      {head + "input t a\n", "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
      {head + "input a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
       "line 8: more than 4 inputs"},
      {head + "scale 0\n", "line 4: scale must be in (0, 4]"},
      {head + "scale 4.5\n", "line 4: scale must be in (0, 4]"},
      {head + "scale\n", "line 4: scale must be in (0, 4]"},
      {head + "scale x\n", "line 4: scale must be in (0, 4]"},
      {head + "scale nan\n", "line 4: scale must be in (0, 4]"},
      {head + "format rgb\n", "line 4: format must be rgba8 or rgba16f"},
      {head + "filter\n", "line 4: filter must be linear or nearest"},
      {head + "blend add\n", "line 4: blend must be replace or screen"},
      {head + "generated never\n", "line 4: generated must be reuse or run"},
      {head + "uniform u_x\n", "line 4: uniform 'u_x' needs 1..4 values"},
      {head + "uniform\n", "line 4: uniform needs a name"},
      {head + "uniform u_x 0.5f\n", "line 4: bad number '0.5f'"},
      {head + "uniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\nuniform g 1\n"
              "uniform h 1\nuniform i 1\n",
       "line 12: more than 8 uniforms"},
      {head + "pfx 1\n", "line 4: unknown directive 'pfx'"},
      {head + "Scale 1\n", "line 4: unknown directive 'Scale'"},
      {"pfx 1\npass a\npass b\nshader ok\n", "pass 'a' has no shader"},
      {head + "blend screen\npass b\nshader ok\n", "pass 'a': only the last pass may blend"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, 0) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text;
    // A failed parse must not leave a half-built chain. In the cases that start with head, pass a
    // was already read when the error came, and the count still has to be 0.
    EXPECT_EQ(p.chain.pass_count, 0) << c.text;
  }
  std::string many = "pfx 1\n";
  for (int i = 0; i < 17; ++i) many += "pass p" + std::to_string(i) + "\nshader ok\n";
  Parsed p = parse(many);
  EXPECT_EQ(p.error, "line 34: more than 16 passes");
}

TEST(PostFxChain, KeepsValuesAndAppliesTheLastPassRules) {
  const std::string text =
      "pfx 1   # a chain\n"
      "pass source\n"
      "shader ok\n"
      "input t source\n"
      "scale 2x\n"
      "format rgba16f\n"
      "filter nearest\n"
      "generated reuse\n"
      "uniform u_x 1 2 3 4 5\n"
      "uniform u_y 0x10 # sixteen\n"
      "uniform u_z -inf\n"
      "pass b\n"
      "shader ok\n"
      "input m mask\n"
      "input p previous\n"
      "input s source\n"
      "input h history\n"
      "scale 0.001\n"
      "generated reuse\n"
      "blend screen\n";
  Parsed p = parse(text);
  Free f{&p.chain};
  ASSERT_EQ(p.ok, 1) << p.error;
  const PostFxChain& c = p.chain;
  ASSERT_EQ(c.pass_count, 2);
  // The flag follows from the inputs: pass b names mask, so a mask is wanted, while no pass names
  // depth.
  EXPECT_EQ(c.mask_wanted, 1);
  EXPECT_EQ(c.depth_wanted, 0);
  const PostFxPass& a = c.passes[0];
  EXPECT_STREQ(a.shader, kBody);
  // "2x" was written, so a trailing x is accepted after a scale, though "x" alone is an error in
  // the table above.
  EXPECT_FLOAT_EQ(a.scale, 2.0f);
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  ASSERT_EQ(a.uniform_count, 3);
  // Five values were given for u_x. The first four are kept and the fifth is dropped without an
  // error, whereas a uniform with no value is refused.
  EXPECT_EQ(a.uniforms[0].count, 4);
  EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
  EXPECT_EQ(a.uniforms[1].count, 1);
  // Numbers may be hexadecimal, and the comment after 0x10 must not be read as further values,
  // which the count of 1 confirms.
  EXPECT_FLOAT_EQ(a.uniforms[1].values[0], 16.0f);
  // An infinite uniform is accepted, although a scale must lie in (0, 4]. The check covers
  // infinity but not its sign.
  EXPECT_TRUE(std::isinf(a.uniforms[2].values[0]));
  const PostFxPass& b = c.passes[1];
  ASSERT_EQ(b.input_count, 4);
  EXPECT_EQ(b.inputs[0].source, PFX_SRC_MASK);
  // A source that is a pass is stored as that pass's index. "previous" in pass 1 therefore becomes
  // 0.
  EXPECT_EQ(b.inputs[1].source, 0);
  EXPECT_EQ(b.inputs[2].source, PFX_SRC_SOURCE) << "a pass named like a keyword is not reachable by name";
  EXPECT_EQ(b.inputs[3].source, PFX_SRC_HISTORY);
  // The file asked for 0.001, a legal scale, and it is replaced by 1. The same rule turns
  // "generated reuse" into 0 below, while pass 0 keeps its 1.
  EXPECT_FLOAT_EQ(b.scale, 1.0f) << "the last pass draws at the output size";
  EXPECT_EQ(b.generated, 0);
  EXPECT_EQ(b.blend, 1);
  const float v[2] = {7, 8};
  // The uniform is found by name alone, with no pass given. The call replaces the count as well as
  // the values: u_y had one value from the file and has two afterwards.
  EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_y", 2, v), 1);
  EXPECT_EQ(p.chain.passes[0].uniforms[1].count, 2);
}

TEST(PostFxChain, CrlfParsesAsLf) {
  const std::string lf = "pfx 1\npass a\nshader ok\nuniform u 0.25 2\nscale 0.5\npass b\nshader ok\ninput t a\n";
  std::string crlf;
  // Turns each line feed into a carriage return and line feed, and copies all other characters as
  // they are.
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  Parsed a = parse(lf), b = parse(crlf);
  Free fa{&a.chain}, fb{&b.chain};
  ASSERT_EQ(a.ok, 1) << a.error;
  // A carriage return left on the line would already fail here, because test_loader accepts
  // exactly "ok".
  ASSERT_EQ(b.ok, 1) << b.error;
  ASSERT_EQ(b.chain.pass_count, 2);
  EXPECT_FLOAT_EQ(b.chain.passes[0].scale, 0.5f);
  EXPECT_FLOAT_EQ(b.chain.passes[0].uniforms[0].values[1], 2.0f);
  EXPECT_EQ(b.chain.passes[1].inputs[0].source, 0);
  Parsed bad = parse("pfx 1\r\npass a\r\nshader ok\r\nscale 9\r\n");
  EXPECT_EQ(bad.error, "line 4: scale must be in (0, 4]");
}

TEST(PostFxChain, BuiltInChains) {
  char err[256];
  PostFxChain c{};
  // The same chain variable is filled several times in this test, so each successful build is
  // freed before the next one.
  ASSERT_EQ(pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
  EXPECT_EQ(c.pass_count, 8);
  EXPECT_EQ(c.mask_wanted, 1);
  EXPECT_STREQ(c.passes[0].name, "bright");
  EXPECT_FLOAT_EQ(c.passes[0].scale, 0.25f);
  EXPECT_EQ(c.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
  EXPECT_STREQ(c.passes[7].name, "composite");
  EXPECT_EQ(c.passes[7].blend, 1);
  // Composite is pass 7, so index 6 is the pass directly before it.
  EXPECT_EQ(c.passes[7].inputs[0].source, 6);
  EXPECT_STREQ(c.passes[2].shader, pfx_builtin_shader("blur"));
  pfx_chain_free(&c);
  for (const char* n : {"fxaa", "fxaa_hq"}) {
    ASSERT_EQ(pfx_chain_builtin(n, &c, err, sizeof err), 1) << err;
    EXPECT_EQ(c.pass_count, 1);
    EXPECT_EQ(c.mask_wanted, 0);
    // The first uniform is what tells the two presets apart in this test: 0 for fxaa and 1 for
    // fxaa_hq.
    EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].values[0], std::string(n) == "fxaa" ? 0.0f : 1.0f);
    pfx_chain_free(&c);
  }
  EXPECT_EQ(pfx_chain_builtin("glow", &c, err, sizeof err), 0);
  EXPECT_STREQ(err, "unknown preset 'glow'");
  // A built-in chain that named a file would be refused.
  Parsed p = parse("pfx 1\npass a\nshader s.glsl\n", pfx_builtin_only);
  // The loader's refusal gets the line of the shader directive, just as with test_loader.
  EXPECT_EQ(p.error, "line 3: built-in presets take built-in shaders only: 's.glsl'");
  p = parse("pfx 1\npass a\nshader builtin:nope\n", pfx_builtin_only);
  EXPECT_EQ(p.error, "line 3: unknown built-in shader 'nope'");
}

// Gives each test a fresh temporary folder, so files written by one test cannot influence another,
// and removes it afterwards with all its contents.
class PostFxFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tav_pfx_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and dir_ can be set only after the call.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing, so
    // leftovers do not fail a test.
    fs::remove_all(dir_, ec);
  }
  void write(const fs::path& p, const std::string& s) {
    // Creates missing parent folders, so a test can write into "fx" without making it first.
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a loader opens it. An existing file is replaced, which lets tests reuse one name, and
    // binary mode keeps sizes exact.
    std::ofstream(p, std::ios::binary) << s;
  }
  fs::path dir_;
};

TEST_F(PostFxFiles, ShadersComeFromTheChainsFolder) {
  write(dir_ / "fx" / "s.glsl", kBody);
  write(dir_ / "fx" / "my.pfx", "pfx 1\npass a\nshader s.glsl\npass b\nshader builtin:fxaa\ninput u_tex previous\n");
  char err[256];
  PostFxChain c{};
  ASSERT_EQ(pfx_chain_load_file((dir_ / "fx" / "my.pfx").c_str(), &c, err, sizeof err), 1) << err;
  EXPECT_STREQ(c.passes[0].shader, kBody);
  EXPECT_STREQ(c.passes[1].shader, pfx_builtin_shader("fxaa"));
  pfx_chain_free(&c);
  // Paths that leave the folder are refused, whatever exists there.
  write(dir_ / "secret.glsl", kBody);
  // Three ways out: a step up, an absolute path, and a path that starts inside and then climbs
  // past the folder. "sub" is never created, so the refusal must not depend on it existing.
  for (const std::string& arg : std::vector<std::string>{"../secret.glsl", (dir_ / "secret.glsl").string(), "sub/../../secret.glsl"}) {
    write(dir_ / "fx" / "bad.pfx", "pfx 1\npass a\nshader " + arg + "\n");
    EXPECT_EQ(pfx_chain_load_file((dir_ / "fx" / "bad.pfx").c_str(), &c, err, sizeof err), 0) << arg;
    // The message quotes the path as written in the chain, not the place it resolves to.
    EXPECT_EQ(std::string(err), "line 3: shader path '" + arg + "' leaves the chain's folder");
  }
  // A link inside the folder that leads out of it is refused as well; one
  // that stays inside is followed.
  fs::create_symlink("../secret.glsl", dir_ / "fx" / "out.glsl");
  // A relative link target is resolved from the link's own folder, so this one means fx/s.glsl and
  // the one above means secret.glsl beside fx.
  fs::create_symlink("s.glsl", dir_ / "fx" / "in.glsl");
  write(dir_ / "fx" / "bad.pfx", "pfx 1\npass a\nshader out.glsl\n");
  EXPECT_EQ(pfx_chain_load_file((dir_ / "fx" / "bad.pfx").c_str(), &c, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "line 3: shader path 'out.glsl' leaves the chain's folder");
  write(dir_ / "fx" / "good.pfx", "pfx 1\npass a\nshader in.glsl\n");
  ASSERT_EQ(pfx_chain_load_file((dir_ / "fx" / "good.pfx").c_str(), &c, err, sizeof err), 1) << err;
  EXPECT_STREQ(c.passes[0].shader, kBody);
  pfx_chain_free(&c);
  // No line number here, since the chain file itself could not be opened and no line was read.
  EXPECT_EQ(pfx_chain_load_file((dir_ / "none.pfx").c_str(), &c, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "cannot open '" + (dir_ / "none.pfx").string() + "'");
}

TEST_F(PostFxFiles, AChainWithoutAFolderReadsTheWorkingFolder) {
  write(dir_ / "s.glsl", kBody);
  write(dir_ / "my.pfx", "pfx 1\npass a\nshader s.glsl\n");
  // The working folder belongs to the whole process. It is put back before the ASSERT, which would
  // return early on failure and leave later tests in a folder that TearDown removes.
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  char err[256];
  PostFxChain c{};
  const int ok = pfx_chain_load_file("my.pfx", &c, err, sizeof err);
  fs::current_path(old);
  ASSERT_EQ(ok, 1) << err;
  EXPECT_STREQ(c.passes[0].shader, kBody);
  pfx_chain_free(&c);
}

TEST_F(PostFxFiles, TheShaderLimitIsOneMebibyte) {
  std::string body(PFX_MAX_FILE_BYTES, ' ');
  // Replaces as many spaces as the body has characters, so the text stays at exactly
  // PFX_MAX_FILE_BYTES. The single space added for bigger.glsl then puts it one byte over.
  body.replace(0, std::strlen(kBody), kBody);
  write(dir_ / "big.glsl", body);
  write(dir_ / "bigger.glsl", body + " ");
  write(dir_ / "a.pfx", "pfx 1\npass a\nshader big.glsl\n");
  write(dir_ / "b.pfx", "pfx 1\n\npass a\nshader bigger.glsl\n");
  char err[256];
  PostFxChain c{};
  ASSERT_EQ(pfx_chain_load_file((dir_ / "a.pfx").c_str(), &c, err, sizeof err), 1) << err;
  // The full size must arrive, so the terminator needs room beyond the limit.
  EXPECT_EQ(std::strlen(c.passes[0].shader), static_cast<size_t>(PFX_MAX_FILE_BYTES));
  pfx_chain_free(&c);
  EXPECT_EQ(pfx_chain_load_file((dir_ / "b.pfx").c_str(), &c, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "line 4: " + (dir_ / "bigger.glsl").string() +
                                  " is 1,048,577 bytes, more than the 1,048,576 a shader may hold");
}

// Each bound of a chain file and of its shader files, a file just inside
// and just outside it; a refusal names the file once.
TEST_F(PostFxFiles, EachBoundJustInsideAndJustOutside) {
  const std::string pfx = (dir_ / "c.pfx").string(), glsl = (dir_ / "s.glsl").string();
  const std::vector<bound_texts::BoundText> chains = bound_texts::at_each_bound(
      "pfx 1\npass a\nshader builtin:fxaa\n", TavrunV4::kShaderPresetLimits, "#", nullptr);
  const std::vector<std::string> chain_refusals = {
      "", pfx + " is 1,048,577 bytes, more than the 1,048,576 a shader preset may hold",
      "", pfx + " has more than 20,000 lines",
      "", pfx + " line 4 is 16,385 bytes long, more than the 16,384 a line may hold"};
  // The two lists are matched by index, with an empty refusal meaning the file must load. A
  // different number of texts would pair them wrongly or read past the end, so the test stops
  // here.
  ASSERT_EQ(chains.size(), chain_refusals.size());
  char err[256];
  PostFxChain c{};
  for (size_t i = 0; i < chains.size(); ++i) {
    write(pfx, chains[i].text);
    const int ok = pfx_chain_load_file(pfx.c_str(), &c, err, sizeof err);
    EXPECT_EQ(ok, chain_refusals[i].empty() ? 1 : 0) << chains[i].what;
    // Also checked on success, where the loader must leave an empty message.
    EXPECT_EQ(std::string(err), chain_refusals[i]) << chains[i].what;
    // Runs after refusals too, so the free must cope with the chain a failed load leaves behind,
    // and the next round fills the same variable again.
    pfx_chain_free(&c);
  }
  // A shader's line bound is its size bound (a minified shader is one
  // line), so the size and the lines are its bounds here.
  const std::vector<bound_texts::BoundText> shaders =
      bound_texts::at_each_bound(std::string(kBody) + "\n", TavrunV4::kShaderSourceLimits, "//", nullptr);
  const std::vector<std::string> shader_refusals = {
      "", "line 3: " + glsl + " is 1,048,577 bytes, more than the 1,048,576 a shader may hold",
      "", "line 3: " + glsl + " has more than 100,000 lines"};
  ASSERT_EQ(shaders.size(), shader_refusals.size());
  write(pfx, "pfx 1\npass a\nshader s.glsl\n");
  for (size_t i = 0; i < shaders.size(); ++i) {
    write(glsl, shaders[i].text);
    const int ok = pfx_chain_load_file(pfx.c_str(), &c, err, sizeof err);
    EXPECT_EQ(ok, shader_refusals[i].empty() ? 1 : 0) << shaders[i].what;
    EXPECT_EQ(std::string(err), shader_refusals[i]) << shaders[i].what;
    if (ok) {
      // The text has to come back unchanged, with nothing trimmed or cut at the bound. It is
      // compared after a successful load only, because a refused one has no shader to read.
      EXPECT_EQ(std::string(c.passes[0].shader), shaders[i].text) << shaders[i].what;
    }
    pfx_chain_free(&c);
  }
}

}  // namespace
