// A DLL that gets the plug-in's identity wrong on purpose: decorated
// __stdcall names exported with dllexport instead of the .def file, no fixed
// ordinals, and the shared C++ runtime. The export check must reject it.
#include <cstdint>
#include <string>

extern "C" __declspec(dllexport) std::int32_t __stdcall Init(char* buffer, std::uint32_t maxLen)
{
    const std::string name = std::to_string(maxLen);
    buffer[0] = name.empty() ? '\0' : name[0];
    return 32;
}
