// Named commands that plugins offer to the debug server and to each other:
// at most 16 names of 1 to 63 bytes, each with one handler. A handler
// receives the argument text, an output buffer and its capacity and answers
// an int; it runs outside the registry's lock, so it may register commands
// itself. Nothing removes a command.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*PsxModCommandHandler)(const char* args, char* out, int out_capacity);

// 1 registered (or the handler of an existing name replaced), 0 refused: a
// null or empty name, one of 64 bytes or more, a null handler, a full table.
int psx_mod_register_command(const char* name, PsxModCommandHandler handler);
// The handler's result with out ending in a NUL; -1 when nothing ran (out
// then holds "" unless it is null or its capacity below 1).
int psx_mod_run_command(const char* name, const char* args, char* out, int out_capacity);

#ifdef __cplusplus
}
namespace TavrunV4 {
// Empties the registry (tests only: nothing else removes a command).
void mod_clear_commands_for_tests();
}  // namespace TavrunV4
#endif
