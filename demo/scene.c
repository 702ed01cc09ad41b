#include "scene.h"

#include "fixed.h"
#include "hw.h"

#define MAJOR_RADIUS 300
#define MINOR_RADIUS 120
#define DISTANCE 1100

typedef struct {
  int16_t x, y, z, pad;
} Vec;

static Vec s_pos[SCENE_RINGS * SCENE_SIDES];
static Vec s_normal[SCENE_RINGS * SCENE_SIDES];

static int vertex(int ring, int side) { return (ring % SCENE_RINGS) * SCENE_SIDES + side % SCENE_SIDES; }

void scene_init(void) {
  for (int i = 0; i < SCENE_RINGS; ++i) {
    const int a = i * 256 / SCENE_RINGS;
    for (int j = 0; j < SCENE_SIDES; ++j) {
      const int b = j * 256 / SCENE_SIDES;
      const int32_t r = MAJOR_RADIUS + (MINOR_RADIUS * fx_cos(b) >> 12);
      Vec* p = &s_pos[vertex(i, j)];
      p->x = (int16_t)(r * fx_cos(a) >> 12);
      p->y = (int16_t)(MINOR_RADIUS * fx_sin(b) >> 12);
      p->z = (int16_t)(r * fx_sin(a) >> 12);
      Vec* n = &s_normal[vertex(i, j)];
      n->x = (int16_t)(fx_cos(b) * fx_cos(a) >> 12);
      n->y = (int16_t)fx_sin(b);
      n->z = (int16_t)(fx_cos(b) * fx_sin(a) >> 12);
    }
  }
}

static uint32_t pack(int32_t lo, int32_t hi) { return (uint32_t)hi << 16 | ((uint32_t)lo & 0xFFFFu); }

/* rot = X(angle) * Y(angle / 2 + 32), in 4096ths. */
static void rotation(int angle, int32_t m[3][3]) {
  const int32_t sx = fx_sin(angle), cx = fx_cos(angle);
  const int32_t sy = fx_sin(angle / 2 + 32), cy = fx_cos(angle / 2 + 32);
  m[0][0] = cy;
  m[0][1] = 0;
  m[0][2] = sy;
  m[1][0] = sx * sy >> 12;
  m[1][1] = cx;
  m[1][2] = -(sx * cy >> 12);
  m[2][0] = -(cx * sy >> 12);
  m[2][1] = sx;
  m[2][2] = cx * cy >> 12;
}

static void set_engine(int angle) {
  int32_t m[3][3];
  rotation(angle, m);
  GTE_CTC2(pack(m[0][0], m[0][1]), 0);
  GTE_CTC2(pack(m[0][2], m[1][0]), 1);
  GTE_CTC2(pack(m[1][1], m[1][2]), 2);
  GTE_CTC2(pack(m[2][0], m[2][1]), 3);
  GTE_CTC2((uint32_t)m[2][2], 4);
  GTE_CTC2(0u, 5);
  GTE_CTC2(0u, 6);
  GTE_CTC2((uint32_t)DISTANCE, 7);
  /* The light comes from the upper left, in front: its direction in
     object space is the view-space direction times the rotation, so the
     light matrix is that row times m. */
  static const int32_t light[3] = {-2365, -2365, -2365};
  int32_t l[3];
  for (int c = 0; c < 3; ++c) l[c] = (light[0] * m[0][c] + light[1] * m[1][c] + light[2] * m[2][c]) >> 12;
  GTE_CTC2(pack(l[0], l[1]), 8);
  GTE_CTC2(pack(l[2], 0), 9);
  GTE_CTC2(0u, 10);
  GTE_CTC2(0u, 11);
  GTE_CTC2(0u, 12);
  GTE_CTC2(0x0500u, 13);  /* ambient light */
  GTE_CTC2(0x0500u, 14);
  GTE_CTC2(0x0600u, 15);
  /* Light colour matrix, column 1 only: a warm white light. */
  GTE_CTC2(pack(0x1000, 0), 16);  /* LR1 */
  GTE_CTC2(pack(0, 0x0F00), 17);  /* LG1 */
  GTE_CTC2(0u, 18);
  GTE_CTC2(pack(0x0D00, 0), 19);  /* LB1 */
  GTE_CTC2(0u, 20);
  GTE_CTC2((uint32_t)(SCREEN_W / 2) << 16, 24);
  GTE_CTC2((uint32_t)(SCREEN_H / 2) << 16, 25);
  GTE_CTC2(300u, 26);
  /* ZSF3: the sum of three depths (at most about 4600) times 200/4096
     stays below the ordering table's 256 entries. */
  GTE_CTC2(200u, 29);
}

static inline void load_vertices(const Vec* a, const Vec* b, const Vec* c) {
  __asm__ volatile(
      "lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\t"
      "lwc2 $2, 0(%1)\n\tlwc2 $3, 4(%1)\n\t"
      "lwc2 $4, 0(%2)\n\tlwc2 $5, 4(%2)" : : "r"(a), "r"(b), "r"(c) : "memory");
}

static int triangle(Frame* f, int va, int vb, int vc, uint32_t uva, uint32_t uvb, uint32_t uvc) {
  load_vertices(&s_pos[va], &s_pos[vb], &s_pos[vc]);
  GTE_CMD(GTE_RTPT);
  GTE_CMD(GTE_NCLIP);
  int32_t facing;
  GTE_MFC2(facing, 24);
  if (facing <= 0) return 0;
  GTE_CMD(GTE_AVSZ3);
  uint32_t otz, xy0, xy1, xy2;
  GTE_MFC2(otz, 7);
  GTE_MFC2(xy0, 12);
  GTE_MFC2(xy1, 13);
  GTE_MFC2(xy2, 14);
  /* The normals through the light, each colour times RGBC (mid grey with
     the polygon's command code, which the engine carries through). */
  load_vertices(&s_normal[va], &s_normal[vb], &s_normal[vc]);
  GTE_MTC2(0x34808080u, 6);
  GTE_CMD(GTE_NCCT);
  uint32_t c0, c1, c2;
  GTE_MFC2(c0, 20);
  GTE_MFC2(c1, 21);
  GTE_MFC2(c2, 22);
  uint32_t* p = gfx_packet(f, (int)otz + 8, 9);
  if (!p) return 0;
  p[0] = c0;
  p[1] = xy0;
  p[2] = uva | GP0_CLUT(CLUT_OBJECT_X, CLUT_Y);
  p[3] = c1;
  p[4] = xy1;
  p[5] = uvb | GP0_TPAGE(TEX_PAGE_X, 0, 0);
  p[6] = c2;
  p[7] = xy2;
  p[8] = uvc;
  return 1;
}

static uint32_t uv(int ring, int side) { return (uint32_t)(side * 7) << 8 | (uint32_t)(TEX_OBJECT_U + ring * 5); }

int scene_draw(Frame* f, int angle) {
  set_engine(angle);
  int visible = 0;
  for (int i = 0; i < SCENE_RINGS; ++i)
    for (int j = 0; j < SCENE_SIDES; ++j) {
      const int a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i, j + 1), d = vertex(i + 1, j + 1);
      visible += triangle(f, a, b, c, uv(i, j), uv(i + 1, j), uv(i, j + 1));
      visible += triangle(f, b, d, c, uv(i + 1, j), uv(i + 1, j + 1), uv(i, j + 1));
    }
  return visible;
}
