/*
 * Names the calling thread through SetThreadDescription, looked up once at run time so that the
 * program still loads on a Windows without it; there the call does nothing.
 */
#include <windows.h>

#include <string>

#include "platform/thread_name.h"

namespace mirabeam::platform {

void set_current_thread_name(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace mirabeam::platform
