// Built into the programs of the install test: the public headers included
// below limpet/ (the common layout) and by bare name in one file, which
// must reach the same headers once each.
#include <limpet/LQBoundInfo.h>
#include <limpet/LQVersion.h>
#include <limpet/Limpet.h>

#include "LQBoundInfo.h"
#include "Limpet.h"

// The library's version as this file saw it, for nothing but to be linked.
int LimpetVersionSeenByBothStyles() { return LIMPET_VERSION_NUMBER + static_cast<int>(sizeof(limpet::TBoundInfo) > 0); }
