/* The cube of the gte_cube guest program, shared with its host runner:
   the geometry engine's set-up, the eight corners, the six faces and their
   colours, and where the program leaves its results. */
#pragma once
#include <stdint.h>

/* Rotation (4.12 fixed point, row by row), translation, screen offset
   (16.16) and projection distance. */
static const int16_t k_cube_rt[3][3] = {{3355, 0, 2349}, {993, 3712, -1418}, {-2129, 1731, 3041}};
static const int32_t k_cube_tr[3] = {0, 0, 1000};
static const int32_t k_cube_ofx = 160 << 16, k_cube_ofy = 120 << 16;
static const uint16_t k_cube_h = 300;
static const int16_t k_cube_zsf3 = 341; /* OTZ about a quarter of the depth */

#define CUBE_HALF 200
/* Corner i has x, y, z = +CUBE_HALF where bit 0, 1, 2 of i is set. */
static inline int cube_corner(int i, int axis) { return (i >> axis) & 1 ? CUBE_HALF : -CUBE_HALF; }

/* Faces as corner cycles, all wound the same way about their outward normal. */
static const uint8_t k_cube_faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
/* 0xBBGGRR, each channel a multiple of 8 so that 15-bit VRAM holds it exactly. */
static const uint32_t k_cube_colours[6] = {0x0000F8, 0x00F800, 0xF80000, 0x00F8F8, 0xF800F8, 0xF8F800};
static const uint32_t k_cube_background = 0x281808;

/* A point just in front of the eye and off to the right: its projection
   overflows the divider and saturates SX. */
static const int16_t k_cube_near[3] = {925, -418, -448};

#define CUBE_OT_LEN 512

/* Result words from GUEST_RESULTS. */
#define CUBE_R_SXY 0     /* 8: SXY of each corner */
#define CUBE_R_SZ 8      /* 8: SZ of each corner */
#define CUBE_R_NCLIP 16  /* 6: MAC0 of NCLIP per face */
#define CUBE_R_OTZ 22    /* 6: OTZ of AVSZ3 per face */
#define CUBE_R_VISIBLE 28
#define CUBE_R_TIMEOUTS 29
#define CUBE_R_FLAG 30   /* 4: FLAG after RTPT, RTPT, RTPS, RTPS */
#define CUBE_R_NEAR 34   /* 3: SXY, SZ and FLAG of the near point's RTPS */
#define CUBE_R_COUNT 37
