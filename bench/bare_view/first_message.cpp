// Preloaded into the application by the start-up benchmark: the application reads each message
// of its page with jsc_value_to_string_as_bytes, so the first call is the moment the page's first
// command reached the main process, and the process ends there (status 0).
#include <unistd.h>

extern "C" void* jsc_value_to_string_as_bytes(void*) {
    _exit(0);
}
