// Entry point of MD2.dll. The statically linked C++ runtime allocates its
// emergency arena for exception objects (18,944 bytes on i686) when the DLL
// loads and has no destructor for it, so without this every LoadLibrary and
// FreeLibrary cycle of a host would lose that block. On an unload by
// FreeLibrary the runtime's own release function frees it; at process exit
// (reserved not null) nothing is freed, as the whole heap goes. Nothing in
// the DLL throws after this point: its remaining static destructors are the
// runtime's, which do not allocate exceptions. Every notification succeeds.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++ (eh_alloc.cc): frees the emergency arena
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
    return TRUE;
}
