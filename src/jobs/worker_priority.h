// Import workers run below the window's threads: a drop of many images keeps
// every processor busy decoding, and the frame loop (with the rasterizer
// threads of a software GL driver) must still get the processor when it
// needs it.
#pragma once

// Niceness added to each import worker thread.
constexpr int IMPORT_WORKER_NICENESS = 10;

// Raises the calling thread's niceness by `niceness` (capped at the lowest
// priority); false when the system refused, which leaves the thread as it was.
bool lower_current_thread_priority(int niceness);
