/* The CD-ROM controller driven directly (after the kernel's CdRemove), by
   polling its interrupt flag register: runs of sectors by DMA channel 3,
   the ISO9660 root directory, CD-DA play, XA streaming and the stream
   reads of the movie. */
#pragma once
#include <stdint.h>

#define CD_INT_DATA 1
#define CD_INT_COMPLETE 2
#define CD_INT_ACK 3
#define CD_INT_END 4
#define CD_INT_ERROR 5

/* The status byte's shell-open bit: set while the lid is open and once
   more in the first status after it closed. */
#define CD_STAT_SHELL_OPEN 0x10

/* Masks the drive's interrupt line (the demo polls) and sets the CD audio
   volumes to straight through. */
void cd_direct_init(void);
/* Sends a command and waits for its first answer; the answer's bytes go to
   resp (up to 16); returns the interrupt number (3 or 5). */
int cd_command(uint8_t cmd, const uint8_t* params, int n, uint8_t* resp);
/* Waits for the second answer of a command (Pause, Init): its number. */
int cd_wait_complete(void);
/* The pending interrupt number (0 none) without acknowledging it. */
int cd_pending(void);
/* Moves the sector the drive holds into dst (512 words) and acknowledges. */
void cd_take_sector(uint32_t* dst);
/* Acknowledges whatever is pending. */
void cd_ack(void);
/* Reads count consecutive 2048-byte sectors from lba into dst (512 words
   each) with one ReadN; 0 on success. */
int cd_read_sectors(uint32_t lba, uint32_t count, uint32_t* dst);
/* Reads one 2048-byte sector at lba; 0 on success. */
int cd_read_sector(uint32_t lba, uint32_t* dst);
/* Finds NAME;1 in the root directory; 0 with its LBA and size. */
int cd_find_file(const char* name, uint32_t* lba, uint32_t* size);
/* Setloc to lba. */
void cd_setloc(uint32_t lba);
/* Pause: both answers. */
void cd_pause(void);
/* GetlocP: track, index, relative and absolute MSF (BCD). */
void cd_getlocp(uint8_t out[8]);
/* A disc change, seen while the drive is idle: the lid's opening leaves an
   error interrupt with the shell-open bit waiting. 1 when that was pending
   (it is taken and acknowledged); 0 and nothing touched otherwise. */
int cd_take_lid_open(void);
/* Getstat: 1 when the lid is closed again and the shell-open bit is clear
   (the drive reports the bit once more after the lid closed). */
int cd_lid_closed(void);
/* Plain number of a BCD MSF, as an LBA. */
uint32_t cd_msf_to_lba(const uint8_t* msf);
