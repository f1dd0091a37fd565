// The database component unit: component, manager, registries and shared routines.
#pragma once

#include "engine/database/EngineRoutines.h"
#include "engine/database/PasswordPrompt.h"
#include "engine/database/QuorDataManagerBase.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/QuorDatasetBase.h"
#include "engine/database/Registries.h"
