// Unit zTools: the stateless helpers of the foundation library, grouped by theme.
#pragma once
#include "foundation/ztools_registry.h"
#include "foundation/ztools_files.h"
#include "foundation/ztools_strings.h"
#include "foundation/ztools_blob.h"
