// Unit zTools: the stateless helpers of the foundation library, grouped by theme.
#pragma once
#include "foundation/ztools_registry.h"
#include "foundation/ztools_files.h"
