// tav_guestgen: writes a generated guest program as a PS-X EXE and its
// symbol list, for translation by tav_codegen.
//
//   tav_guestgen --seed N (--sizes N[,N...] | --game INSNS,FUNCTIONS)
//                [--leaf-calls N] [--log] --exe OUT.exe [--symbols OUT.syms]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guestgen.h"
#include "platform/file.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "tav_guestgen: %s\n", msg.c_str());
  return 1;
}

// Base 0 lets strtoull take decimal, 0x hexadecimal and leading-0 octal, so "010" reads as 8. The
// whole string must be consumed: "12x" stops at the x and is refused, as is an empty string.
bool number(const std::string& s, uint64_t& v) {
  char* end = nullptr;
  v = std::strtoull(s.c_str(), &end, 0);
  return !s.empty() && *end == 0;
}

// A list of numbers separated by commas.
bool numbers(const std::string& s, std::vector<uint32_t>& out) {
  size_t at = 0;
  // The bound includes s.size() so that a trailing comma yields one last empty piece, which
  // number() refuses. For "8,16" the pieces start at 0 and 2, then at = 5 ends the loop.
  while (at <= s.size()) {
    const size_t comma = std::min(s.find(',', at), s.size());
    uint64_t v = 0;
    if (!number(s.substr(at, comma - at), v) || v == 0 || v > 0x100000) return false;
    // Nothing clears the list first: a repeated --sizes extends it, while a second --game makes
    // four numbers and fails main's size test.
    out.push_back(uint32_t(v));
    at = comma + 1;
  }
  return !out.empty();
}

bool write_file(const std::string& path, const void* data, size_t size) {
  return plat_file_replace_atomic(path.c_str(), data, size, nullptr, nullptr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  guestgen::Shape shape;
  std::string exe, symbols;
  std::vector<uint32_t> game;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log") {
      shape.log = true;
      continue;
    }
    if (i + 1 >= argc) return fail("option " + a + " needs a value");
    const std::string v = argv[++i];
    uint64_t n = 0;
    if (a == "--seed") {
      if (!number(v, n)) return fail("bad --seed " + v);
      shape.seed = n;
    } else if (a == "--sizes") {
      if (!numbers(v, shape.sizes)) return fail("bad --sizes " + v + " (instructions, 1 to 1048576 each)");
    } else if (a == "--game") {
      if (!numbers(v, game) || game.size() != 2 || game[1] > game[0]) return fail("bad --game " + v + " (INSNS,FUNCTIONS)");
    } else if (a == "--leaf-calls") {
      if (!number(v, n) || n > 0x100000) return fail("bad --leaf-calls " + v);
      shape.leaf_calls = uint32_t(n);
    } else if (a == "--exe") {
      exe = v;
    } else if (a == "--symbols") {
      symbols = v;
    } else {
      return fail("unknown option " + a);
    }
  }
  // Runs after the loop so that --seed counts wherever it stands on the command line; the drawn
  // sizes replace those of --sizes.
  if (!game.empty()) shape.sizes = guestgen::game_sizes(shape.seed, game[0], game[1]);
  if (shape.sizes.empty() || exe.empty()) return fail("--sizes or --game, and --exe, are required");
  const guestgen::Program p = guestgen::make_program(shape);
  const std::vector<uint8_t> image = guestgen::psx_exe(p);
  if (!write_file(exe, image.data(), image.size())) return fail("cannot write " + exe);
  const std::string list = guestgen::symbol_list(p);
  // The executable is already written here, so a failure leaves it in place without its list.
  if (!symbols.empty() && !write_file(symbols, list.data(), list.size())) return fail("cannot write " + symbols);
  // The count can exceed the sizes given, since make_program raises a size of 1 to 2.
  std::printf("tav_guestgen: %zu functions, %u instructions\n", p.functions.size(), p.instructions);
  return 0;
}
