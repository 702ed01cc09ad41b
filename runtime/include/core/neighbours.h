// Device functions that the bus and the clock call: the sound processor,
// the GPU, the CD-ROM drive and the precise-geometry invalidation.
#pragma once

#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "devices/spu.h"
