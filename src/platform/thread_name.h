// The name a thread shows in debuggers and process lists.
#pragma once

namespace mirabeam::platform {

// Names the calling thread ("mirabeam-sender") where the system supports it. Linux keeps
// the first 15 characters ("mirabeam-discover" shows as "mirabeam-discov"); Windows keeps
// the whole name as the thread's description.
void set_current_thread_name(const char* name);

}  // namespace mirabeam::platform
