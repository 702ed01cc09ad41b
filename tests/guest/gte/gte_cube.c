/* A cube through the geometry engine: RTPT and RTPS project its eight
   corners, NCLIP decides per face whether it faces the viewer and AVSZ3
   gives its ordering-table depth; the visible faces go into an ordering
   table cleared by DMA channel 6 and reach the GPU through channel 2 in
   linked-list mode. Every engine result lands in GUEST_RESULTS (layout in
   gte_cube_model.h) for the host runner to check. */
#include "gpu_hw.h"
#include "gte_cube_model.h"
#include "guest.h"

unsigned gpu_hw_timeouts;

/* Command words of the engine (COP2 with the command in the low 25 bits). */
#define GTE_RTPS ".word 0x4A180001"  /* sf = 1 */
#define GTE_RTPT ".word 0x4A280030"  /* sf = 1 */
#define GTE_NCLIP ".word 0x4B400006"
#define GTE_AVSZ3 ".word 0x4B58002D"

/* Moves to the engine take two instructions before a command sees them;
   MFC2 and CFC2 have a load delay. */
#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CFC2(v, r) __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\t" c "\n\tnop\n\tnop" : : : "memory")
#define GTE_SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")

typedef struct {
  int16_t x, y, z, pad;
} Vertex;

static Vertex s_corners[8];
static uint32_t s_ot[CUBE_OT_LEN];
static uint32_t s_packets[6][6];
static uint32_t s_sxy[8], s_sz[8];

static uint32_t pack(int lo, int hi) { return ((uint32_t)hi << 16) | ((uint32_t)lo & 0xFFFFu); }

static void enable_cop2(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 1u << 30;
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

static void set_up_engine(void) {
  GTE_CTC2(pack(k_cube_rt[0][0], k_cube_rt[0][1]), 0);
  GTE_CTC2(pack(k_cube_rt[0][2], k_cube_rt[1][0]), 1);
  GTE_CTC2(pack(k_cube_rt[1][1], k_cube_rt[1][2]), 2);
  GTE_CTC2(pack(k_cube_rt[2][0], k_cube_rt[2][1]), 3);
  GTE_CTC2((uint32_t)(int32_t)k_cube_rt[2][2], 4);
  GTE_CTC2((uint32_t)k_cube_tr[0], 5);
  GTE_CTC2((uint32_t)k_cube_tr[1], 6);
  GTE_CTC2((uint32_t)k_cube_tr[2], 7);
  GTE_CTC2((uint32_t)k_cube_ofx, 24);
  GTE_CTC2((uint32_t)k_cube_ofy, 25);
  GTE_CTC2((uint32_t)k_cube_h, 26);
  GTE_CTC2(0u, 27);
  GTE_CTC2(0u, 28);
  GTE_CTC2((uint32_t)k_cube_zsf3, 29);
}

/* Corners 0-2 and 3-5 by RTPT from VXY0/VZ0..VXY2/VZ2 loaded with LWC2;
   corners 6 and 7 by RTPS. SXY and SZ go to RAM with SWC2. */
static void project(void) {
  uint32_t flag;
  for (int k = 0; k < 2; ++k) {
    const Vertex* v = &s_corners[3 * k];
    __asm__ volatile(
        "lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\t"
        "lwc2 $2, 8(%0)\n\tlwc2 $3, 12(%0)\n\t"
        "lwc2 $4, 16(%0)\n\tlwc2 $5, 20(%0)" : : "r"(v) : "memory");
    GTE_CMD(GTE_RTPT);
    GTE_SWC2(12, &s_sxy[3 * k]);
    GTE_SWC2(13, &s_sxy[3 * k + 1]);
    GTE_SWC2(14, &s_sxy[3 * k + 2]);
    GTE_SWC2(17, &s_sz[3 * k]);
    GTE_SWC2(18, &s_sz[3 * k + 1]);
    GTE_SWC2(19, &s_sz[3 * k + 2]);
    GTE_CFC2(flag, 31);
    GUEST_RESULTS[CUBE_R_FLAG + k] = flag;
  }
  for (int i = 6; i < 8; ++i) {
    const Vertex* v = &s_corners[i];
    __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)" : : "r"(v) : "memory");
    GTE_CMD(GTE_RTPS);
    GTE_SWC2(14, &s_sxy[i]);
    GTE_SWC2(19, &s_sz[i]);
    GTE_CFC2(flag, 31);
    GUEST_RESULTS[CUBE_R_FLAG + i - 4] = flag;
  }
}

static void begin_frame(void) {
  GPU_GP1 = 0x00000000u;
  GPU_GP1 = 0x05000000u;
  GPU_GP1 = 0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u;
  GPU_GP1 = 0x07000000u | (16u + 240u) << 10 | 16u;
  GPU_GP1 = 0x08000001u;
  GPU_GP1 = 0x03000000u;
  gpu_wait_stat(GPU_STAT_READY_CMD);
  GPU_GP0 = 0xE3000000u;
  GPU_GP0 = 0xE4000000u | (239u << 10) | 319u;
  GPU_GP0 = 0xE5000000u;
  GPU_GP0 = 0x02000000u | k_cube_background;
  GPU_GP0 = GP0_VTX(0, 0);
  GPU_GP0 = GP0_VTX(320, 240);
}

int main(void) {
  enable_cop2();
  for (int i = 0; i < 8; ++i) {
    s_corners[i].x = (int16_t)cube_corner(i, 0);
    s_corners[i].y = (int16_t)cube_corner(i, 1);
    s_corners[i].z = (int16_t)cube_corner(i, 2);
  }
  set_up_engine();
  project();
  begin_frame();
  dma_clear_ot(s_ot, CUBE_OT_LEN);

  uint32_t visible = 0;
  for (int f = 0; f < 6; ++f) {
    const uint8_t* c = k_cube_faces[f];
    int32_t nclip;
    uint32_t otz;
    GTE_MTC2(s_sxy[c[0]], 12);
    GTE_MTC2(s_sxy[c[1]], 13);
    GTE_MTC2(s_sxy[c[2]], 14);
    GTE_CMD(GTE_NCLIP);
    GTE_MFC2(nclip, 24);
    GTE_MTC2(s_sz[c[0]], 17);
    GTE_MTC2(s_sz[c[1]], 18);
    GTE_MTC2(s_sz[c[2]], 19);
    GTE_CMD(GTE_AVSZ3);
    GTE_MFC2(otz, 7);
    GUEST_RESULTS[CUBE_R_NCLIP + f] = (uint32_t)nclip;
    GUEST_RESULTS[CUBE_R_OTZ + f] = otz;
    /* The corner cycles turn clockwise about the outward normal: a face
       towards the viewer shows a positive area on the y-down screen. */
    if (nclip <= 0) continue;
    visible |= 1u << f;
    uint32_t* p = s_packets[f];
    p[1] = 0x28000000u | k_cube_colours[f];
    p[2] = s_sxy[c[0]];
    p[3] = s_sxy[c[1]];
    p[4] = s_sxy[c[3]];
    p[5] = s_sxy[c[2]];
    ot_add(&s_ot[otz < CUBE_OT_LEN ? otz : CUBE_OT_LEN - 1], p, 5);
  }
  dma_send_list(&s_ot[CUBE_OT_LEN - 1]);

  for (int i = 0; i < 8; ++i) {
    GUEST_RESULTS[CUBE_R_SXY + i] = s_sxy[i];
    GUEST_RESULTS[CUBE_R_SZ + i] = s_sz[i];
  }
  /* The near point last: it leaves the error flags set. */
  static Vertex near;
  uint32_t sxy, sz, flag;
  near.x = k_cube_near[0];
  near.y = k_cube_near[1];
  near.z = k_cube_near[2];
  __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)" : : "r"(&near) : "memory");
  GTE_CMD(GTE_RTPS);
  GTE_MFC2(sxy, 14);
  GTE_MFC2(sz, 19);
  GTE_CFC2(flag, 31);
  GUEST_RESULTS[CUBE_R_NEAR] = sxy;
  GUEST_RESULTS[CUBE_R_NEAR + 1] = sz;
  GUEST_RESULTS[CUBE_R_NEAR + 2] = flag;

  GUEST_RESULTS[CUBE_R_VISIBLE] = visible;
  GUEST_RESULTS[CUBE_R_TIMEOUTS] = gpu_hw_timeouts;
  return 0;
}
