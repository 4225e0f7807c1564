#include "jobs/worker_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// On Linux a thread id names one thread to the priority calls, so only the
// calling thread changes.
bool lower_current_thread_priority(int niceness) {
    auto const thread = id_t(syscall(SYS_gettid));
    errno = 0;
    int const now = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return false;
    return setpriority(PRIO_PROCESS, thread, std::min(now + niceness, 19)) == 0;
}
