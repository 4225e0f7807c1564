// Canvas document: the open board in memory, its layout algorithms and the
// board-item clipboard. This is the header other folders include.
#pragma once

#include "canvas/clipboard_payload.h"
#include "canvas/document.h"
#include "canvas/document_layout.h"
#include "canvas/layout.h"
