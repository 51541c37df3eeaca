// Entry point of MD2.dll. The statically linked C++ runtime allocates its
// emergency arena for exception objects (18,944 bytes on i686) when the DLL
// loads and has no destructor for it, so without this every LoadLibrary and
// FreeLibrary cycle of a host would lose that block. On an unload by
// FreeLibrary the runtime's own release function frees it; at process exit
// (reserved not null) nothing is freed, as the whole heap goes. The arena is
// only a reserve for exceptions thrown while malloc fails, and nothing throws
// during the unload: what runs after this are the runtime's own static
// destructors (the arena's mutex among them). Every notification succeeds.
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
