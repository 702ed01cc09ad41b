/* Devices and open files in the console's layouts: the device control
   blocks behind the pointer at 0x150 (10 of 0x50 bytes) and the file
   control blocks behind 0x140 (16 of 0x2C bytes). A name "bu10:\FILE"
   names the device "bu", its unit 0x10 (the digits are hexadecimal) and
   the path after the colon. The file calls run the device's functions;
   AddDevice (B0:47) installs a program's own device the same way.

   What a device function answers (the kernel's own devices keep to it):
     open, close        0 done, else an error number (also left in fcb->error)
     inout(fcb, cmd)    character devices: cmd 1 reads, 2 writes fcb->tlen
                        bytes at fcb->taddr; the bytes moved, or -1
     read, write        block devices: the bytes moved from fcb->pos, or -1
     ioctl              the answer, or -1
     erase, undelete, format, chdir, rename, testdevice  1 done, 0 not
     firstfile, nextfile  the entry filled, or null */
#pragma once
#include <stdint.h>

#include "kernel.h"

#define FCB_COUNT 16
#define DCB_COUNT 10

/* Device flags (Dcb.flags). */
#define DEV_CHAR 0x01u  /* characters through inout: the TTY */
#define DEV_BLOCK 0x04u /* sectors of ssize bytes through read/write */
#define DEV_FS 0x10u    /* names after the colon */

struct Dcb;
typedef struct Fcb {
  uint32_t status;   /* +0x00 0 free, else the open flags */
  uint32_t unit;     /* +0x04 the unit of the name ("bu10:" 0x10) */
  uint8_t* taddr;    /* +0x08 transfer address */
  uint32_t tlen;     /* +0x0C transfer length */
  uint32_t pos;      /* +0x10 position in bytes */
  uint32_t dflags;   /* +0x14 the device's flags */
  uint32_t error;    /* +0x18 the last error of this file */
  struct Dcb* dcb;   /* +0x1C */
  uint32_t size;     /* +0x20 file size in bytes */
  uint32_t lbn;      /* +0x24 first sector (CD-ROM) or first block (card) */
  uint32_t number;   /* +0x28 the descriptor */
} Fcb;
_Static_assert(sizeof(Fcb) == 0x2C, "FCB layout");

typedef struct Dcb {
  const char* name;  /* +0x00 lower case, no unit ("bu") */
  uint32_t flags;    /* +0x04 */
  uint32_t ssize;    /* +0x08 sector size */
  const char* desc;  /* +0x0C */
  int (*init)(void);
  int (*open)(Fcb* f, const char* path, int mode);
  int (*inout)(Fcb* f, int cmd);
  int (*close)(Fcb* f);
  int (*ioctl)(Fcb* f, int cmd, int arg);
  int (*read)(Fcb* f, void* dst, int n);
  int (*write)(Fcb* f, const void* src, int n);
  int (*erase)(Fcb* f, const char* path);
  int (*undelete)(Fcb* f, const char* path);
  DirEntry* (*firstfile)(Fcb* f, const char* pattern, DirEntry* e);
  DirEntry* (*nextfile)(Fcb* f, DirEntry* e);
  int (*format)(Fcb* f);
  int (*chdir)(Fcb* f, const char* path);
  int (*rename)(Fcb* f1, const char* p1, Fcb* f2, const char* p2);
  int (*remove)(void);
  int (*testdevice)(Fcb* f, const char* path);
} Dcb;
_Static_assert(sizeof(Dcb) == 0x50, "DCB layout");

/* The device of a name: its DCB (null when none is installed), the unit in
   *unit and the path after the colon in *rest. */
Dcb* k_device_of(const char* name, uint32_t* unit, const char** rest);
Dcb* k_find_device(const char* name, uint32_t n);

/* B0:47-49, B0:59, A0:96-99, C0:12, C0:13, C0:1B */
int k_add_device(const Dcb* info);
int k_remove_device(const char* name);
void k_print_installed_devices(void);
int k_testdevice(const char* name);
int k_add_cdrom_device(void);
int k_add_card_device(void);
int k_add_duart_tty_device(void);
int k_add_dummy_tty_device(void);
void k_install_devices(int ttyflag);
void k_flush_std_in_out(void);
void k_kernel_redirect(int ttyflag);

/* The TTY devices (A0:5B-5E) and their input ring (C0:15-18). */
#define CIRC_BYTES 64
typedef struct Circ {
  uint32_t count, in, out;
  uint8_t buf[CIRC_BYTES];
} Circ;
int k_dev_tty_init(void);
int k_dev_tty_open(Fcb* f, const char* path, int mode);
int k_dev_tty_in_out(Fcb* f, int cmd);
int k_dev_tty_ioctl(Fcb* f, int cmd, int arg);
int k_tty_cdevinput(Circ* c, int ch);
void k_tty_cdevscan(void);
int k_tty_circgetc(Circ* c);
int k_tty_circputc(int ch, Circ* c);

/* The CD-ROM file system (A0:5F-64). */
int k_dev_cd_open(Fcb* f, const char* path, int mode);
int k_dev_cd_read(Fcb* f, void* dst, int n);
int k_dev_cd_close(Fcb* f);
DirEntry* k_dev_cd_firstfile(Fcb* f, const char* pattern, DirEntry* e);
DirEntry* k_dev_cd_nextfile(Fcb* f, DirEntry* e);
int k_dev_cd_chdir(Fcb* f, const char* path);

/* The memory-card file system (A0:65-6F). */
int k_dev_card_open(Fcb* f, const char* path, int mode);
int k_dev_card_read(Fcb* f, void* dst, int n);
int k_dev_card_write(Fcb* f, const void* src, int n);
int k_dev_card_close(Fcb* f);
DirEntry* k_dev_card_firstfile(Fcb* f, const char* pattern, DirEntry* e);
DirEntry* k_dev_card_nextfile(Fcb* f, DirEntry* e);
int k_dev_card_erase(Fcb* f, const char* path);
int k_dev_card_undelete(Fcb* f, const char* path);
int k_dev_card_format(Fcb* f);
int k_dev_card_rename(Fcb* f1, const char* p1, Fcb* f2, const char* p2);
int k_dev_card_clear_error(Fcb* f);
