// Device functions that the bus and the clock call: the sound processor,
// the GPU, the CD-ROM drive and the precise-geometry invalidation.
#pragma once

#include "psx_cdrom.h"
#include "psx_gpu.h"
#include "psx_pgxp.h"
#include "psx_spu.h"
