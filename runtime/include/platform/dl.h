// Shared objects: loading, symbol lookup, and a reader of an ELF64 shared
// object's dynamic export names that never runs any of the object's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// dlopen with immediate binding and local symbols. Null on failure, with
// the loader's message in error (may be null).
void* plat_dl_open(const char* path, std::string* error);
// dlopen of an image held in memory (through an anonymous memory file), so
// that the object loaded is exactly the bytes given. Null on failure.
void* plat_dl_open_bytes(const void* data, size_t size, const char* name, std::string* error);
// The address of an exported symbol, or null.
void* plat_dl_symbol(void* handle, const char* name);
// 1 closed, 0 failed.
int plat_dl_close(void* handle);

// The names that an ELF64 little-endian shared object exports through its
// dynamic symbol table: defined global or weak symbols of default or
// protected visibility (functions, data and the like; not sections or file
// names), in table order, each once. Found through the section headers
// (.dynsym and its linked string table) or, when those are missing, the
// dynamic section. Every offset and size is checked against the file.
// 1 read, 0 not a well-formed ELF64 shared object (error says why),
// -1 the file could not be read. names is cleared first.
int plat_elf_dynamic_exports(const char* path, std::vector<std::string>* names, std::string* error);
// The same over an image in memory.
int plat_elf_dynamic_exports_mem(const uint8_t* data, size_t size, std::vector<std::string>* names,
                                 std::string* error);
// The exports whose name begins with prefix (for example "func_").
int plat_elf_dynamic_exports_with_prefix(const char* path, const char* prefix, std::vector<std::string>* names,
                                         std::string* error);

// The load address of the program's own executable image.
uintptr_t plat_dl_executable_base(void);
// The image that holds address: its load address into *base and its file
// name (after the last '/') into name, cut to size. 1 found (is_exe 1 for
// the program's own executable), 0 no loaded image holds the address.
int plat_dl_image_of(uintptr_t address, uintptr_t* base, char* name, size_t size, int* is_exe);
