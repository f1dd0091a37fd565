// Chief header of the paged container engine: page file, free-space maps, directory, page maps.
#pragma once

#include "engine/container/PageFileManager.h"
#include "engine/container/FreeSpaceManager.h"
#include "engine/container/DirManager.h"
#include "engine/container/PageMapManager.h"
