/*
 * Declares card and disc access for the kernel's sources.
 */
#pragma once
#include <stdint.h>
#include "kernel.h"

typedef struct CardFile {
  int port, first;
  uint32_t size;
} CardFile;

int k_card_format(int port);
/* Programs call this pair through B0:4E and B0:4F, so argument order must stay. */
int k_write_card_sector(int port, uint32_t frame, const uint8_t* src);
int k_read_card_sector(int port, uint32_t frame, uint8_t* dst);
int k_iso_read(uint32_t lba, uint32_t size, uint32_t pos, uint8_t* buf, uint32_t n);
