// The two memory cards' storage: 128 KiB images in memory, each bound to a
// file (card1.mcd, card2.mcd): the raw image, optionally followed by an
// extension block of 1 to 131072 opaque bytes that is written back as read.
// Files are replaced atomically. Only a file that does not exist is created
// (as a formatted card); one that exists but cannot be opened or read whole
// is reported and left as it is, and its slot stays empty.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define MEMCARD_IMAGE_BYTES 131072u
#define MEMCARD_FRAME_BYTES 128u
#define MEMCARD_FRAMES 1024u

typedef struct MemcardBinding {
  const char* path;  // null or empty: "<folder>/card<n>.mcd"
  int enabled;       // 0: the slot stays empty
} MemcardBinding;

// Extension codec (none in this build): decode returns < 0 when it cannot
// decode; encode returns the block length to write (at most the capacity).
typedef int (*MemcardExtDecode)(int slot, const uint8_t* image, const uint8_t* ext, int ext_len);
typedef int (*MemcardExtEncode)(int slot, const uint8_t* image, uint8_t* out, int capacity);

typedef struct MemcardSummary {
  int32_t exists;
  int32_t valid;
  int32_t blocks_used;
  int32_t blocks_total;  // 15
  uint8_t block_used[15];
  int64_t mtime;
  int64_t size;
} MemcardSummary;

// Binds and loads both slots; returns the number of cards present.
int memcard_init_slots(const char* folder, const MemcardBinding bindings[2]);
int memcard_init(const char* folder);
int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t frame, uint8_t* out);          // 0 or -1
int memcard_write_sector(int slot, uint32_t frame, const uint8_t* data);  // 0 or -1
void memcard_flush(int slot);
void memcard_flush_all(void);
// 0 written, -1 write failed, -2 refused (the extension block would be lost).
int memcard_last_flush_result(int slot);
void memcard_set_extension_codec(MemcardExtDecode decode, MemcardExtEncode encode);
int memcard_extension_codec_active(void);
void memcard_format(uint8_t* image);
int memcard_format_file(const char* path);             // replaces an existing file
int kelvaneui_memcard_format_file(const char* path);   // creates only a new file
int memcard_summary_path(const char* path, MemcardSummary* out);
int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* image);
int memcard_rebind_path(int slot, const char* path);
void memcard_rebind_paths(const char* path0, const char* path1);
int memcard_rebind_dir(const char* folder);
void memcard_reload_bound(void);
int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);
#ifdef __cplusplus
}
#endif
