#pragma once
#include <stdint.h>
#include "kernel.h"

/* Error numbers of the file calls (GetLastError). */
#define E_NOENT 2
#define E_IO 5
#define E_BADF 9
#define E_NOMEM 12
#define E_BUSY 16
#define E_EXIST 17
#define E_NODEV 19
#define E_INVAL 22
#define E_MFILE 24
#define E_NOSPC 28

typedef struct CardFile {
  int port, first;
  uint32_t size;
} CardFile;

int k_card_file_open(int port, const char* name, int flags, CardFile* f);
int k_card_file_rw(CardFile* f, uint32_t pos, uint8_t* buf, uint32_t n, int write);
int k_card_find(int port, const char* pat, int* from, DirEntry* d);
int k_card_mark(int port, const char* name, int undelete);
int k_card_rename(int port, const char* from, const char* to);
int k_card_format(int port);
int k_write_card_sector(int port, uint32_t frame, const uint8_t* src);
int k_read_card_sector(int port, uint32_t frame, uint8_t* dst);
int k_iso_read(uint32_t lba, uint32_t size, uint32_t pos, uint8_t* buf, uint32_t n);
