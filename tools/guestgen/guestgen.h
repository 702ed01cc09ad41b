// Guest programs of our own for measuring and testing the code generator:
// R3000A machine code shaped as a C compiler lays it out (prologues and
// epilogues that save what they use, straight blocks of arithmetic, locals
// on the stack and globals through LUI, if/else, counted loops, switches
// through jump tables, calls down a call graph), deterministic from a seed.
//
// Every program terminates from any register state: the only branches back
// close counted loops whose counters live in saved registers no other code
// writes, and a function calls only functions laid out after it. Loads and
// stores reach only the function's own stack frame and the program's
// globals, so that a run's effects are its registers, its stack and that
// one area.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace guestgen {

struct Function {
  uint32_t address = 0;
  uint32_t size = 0;  // bytes
  std::string name;
};

struct Program {
  uint32_t base = 0;                // guest address of image[0]
  uint32_t entry = 0;               // the first function
  std::vector<uint8_t> image;       // code, then the globals and the jump tables
  uint32_t globals = 0;             // guest address of the globals (read and written)
  uint32_t globals_size = 0;        // bytes, the call log included
  uint32_t log = 0;                 // the call log (Shape::log), 0 without
  std::vector<Function> functions;  // in address order
  uint32_t instructions = 0;        // code words
};

struct Shape {
  uint64_t seed = 1;
  uint32_t base = 0x80010000u;
  // Instructions of each function, in address order; the first is the
  // entry. A function calls only functions after it, and only those whose
  // size is at most leaf_calls when that is nonzero (the calls of a run
  // then stay shallow, for programs that are run as well as translated).
  std::vector<uint32_t> sizes;
  uint32_t leaf_calls = 0;
  // Every function with a frame appends its first argument, xor-ed with
  // its number, to a call log after the globals (a byte index, then 256
  // words, as a C program keeps a trace), so that a run's calls and their
  // order show in memory.
  bool log = false;
};

Program make_program(const Shape& shape);

// The sizes of a game-sized set of `count` functions holding `insns`
// instructions between them: mostly small functions, some of a few
// hundred instructions and a few of several thousand, as a game's
// executable and overlays hold them.
std::vector<uint32_t> game_sizes(uint64_t seed, uint32_t insns, uint32_t count);

// The program as a PS-X EXE (loaded at its base, pc0 its entry) and its
// function list in the code generator's symbol form ("AAAAAAAA SSSSSSSS
// name" a line, after a comment "# globals AAAAAAAA SSSSSSSS" that names
// the globals' address and size).
std::vector<uint8_t> psx_exe(const Program& p);
std::string symbol_list(const Program& p);

}  // namespace guestgen
