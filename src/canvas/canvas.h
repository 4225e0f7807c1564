// Canvas document: the open board in memory, its geometry, the textures it
// asks for, its layout algorithms, the board commands and the board-item
// clipboard. This is the header other folders include.
#pragma once

#include "canvas/board_edit.h"
#include "canvas/clipboard_payload.h"
#include "canvas/document.h"
#include "canvas/document_layout.h"
#include "canvas/frame_save.h"
#include "canvas/geometry.h"
#include "canvas/layout.h"
#include "canvas/texture.h"
