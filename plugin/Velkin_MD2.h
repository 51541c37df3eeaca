// The plug-in's two exported entry points. On 32-bit Windows both use the
// standard calling convention (__stdcall) and are exported by the .def file.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VELKIN_API __stdcall
#define VELKIN_EXPORT
#else
#define VELKIN_API
#define VELKIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Writes the first min(MaxLen, 3) characters of "MD2" and a NUL; returns 32,
// the length of the digest text.
VELKIN_EXPORT std::int32_t VELKIN_API Init(char* Buffer, std::uint32_t MaxLen) noexcept;

// Writes the first min(MaxLen, 32) characters of the file's MD2 digest text
// and a NUL and returns that count; returns 0 and leaves Buffer untouched
// when the file cannot be digested.
VELKIN_EXPORT std::int32_t VELKIN_API GetHash(const char* Path, char* Buffer, std::uint32_t MaxLen) noexcept;

}
