// Canvas document: the open board in memory, its layout algorithms and the
// board-item clipboard. This is the header other folders include.
#pragma once

#include "canvas/document.h"
