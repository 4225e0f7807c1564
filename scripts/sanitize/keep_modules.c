/* Linked into the executables of sanitizer builds only. A leak reported at
 * exit is traced through the shared objects that made it; Mesa unloads its
 * driver when the last GL context goes, and a trace through an unloaded
 * object reads "<unknown module>", which neither a person nor a suppression
 * can place. Defined in the executable and exported, this dlclose comes
 * before libc's (and the sanitizer's) for every library, so nothing is ever
 * unloaded: the process is about to end anyway. */
#include <stddef.h>

int dlclose(void* handle);

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
