#include <pthread.h>

#include <cstring>

#include "platform/thread_name.h"

namespace mirabeam::platform {

void set_current_thread_name(const char* name) {
    // The kernel keeps 15 bytes and refuses a longer name outright (ERANGE), so the name is
    // cut to what fits.
    char fitted[16] = {};
    std::strncpy(fitted, name, sizeof fitted - 1);
    ::pthread_setname_np(::pthread_self(), fitted);
}

}  // namespace mirabeam::platform
