/* The 3D object: a textured torus lit by one light, transformed by the
   geometry engine (RTPT, NCLIP, AVSZ3, NCCT) into Gouraud-shaded textured
   triangles in the ordering table. */
#pragma once
#include <stdint.h>

#include "gfx.h"

#define SCENE_RINGS 12
#define SCENE_SIDES 8
#define SCENE_TRIANGLES (SCENE_RINGS * SCENE_SIDES * 2)

void scene_init(void);
/* Adds the object turned by angle (256ths of a turn) about two axes;
   returns the triangles that face the viewer. */
int scene_draw(Frame* f, int angle);
