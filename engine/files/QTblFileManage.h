// Plain file systems and file objects: one file interface over disk folders, containers, memory
// and temporary folders, and the manager that hands out one file system per path and store mode.
#pragma once

#include "engine/files/AbstractFile.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/DiskFile.h"
#include "engine/files/MemoryFile.h"
#include "engine/files/PFSManager.h"
#include "engine/files/PlainFileSystems.h"
#include "engine/files/QSFSFile.h"
#include "engine/files/QSFSPlainFileSystem.h"
