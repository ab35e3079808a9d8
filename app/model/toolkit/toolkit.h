// The numeric toolkit of the identification steps: stateless operations on dense matrices
// and vectors with explicit sizes. Callers size every output before the call.
#pragma once

#include "app/model/toolkit/clampfill.h"
#include "app/model/toolkit/constants.h"
#include "app/model/toolkit/ersystem.h"
#include "app/model/toolkit/limiters.h"
#include "app/model/toolkit/linearsolver.h"
#include "app/model/toolkit/search.h"
