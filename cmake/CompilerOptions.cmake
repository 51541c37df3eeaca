# Build-wide modes (sanitizers, large files, static runtimes) apply to every
# target; warnings are a usage requirement that each of our targets links
# PRIVATE through md2_warnings, so nothing installed passes them on.
add_library(md2_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(md2_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
        -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
        $<$<BOOL:${MD2_WARNINGS_AS_ERRORS}>:-Werror>)
    if(MD2_SANITIZERS)
        add_compile_options(-fsanitize=${MD2_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
        add_link_options(-fsanitize=${MD2_SANITIZERS})
    endif()
endif()
if(NOT WIN32)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# Hardening, as Debian builds its packages: stack protector, format checks,
# fortified libc calls (which need the optimiser), position-independent
# executables and full RELRO (-z now: every symbol bound at load, then the
# tables made read-only). Off under the sanitizers, whose runtimes replace
# the libc calls that fortification would check.
option(MD2_HARDENING "Build with Debian's hardening flags (ELF platforms)" ON)
if(MD2_HARDENING AND NOT MD2_SANITIZERS AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    # -U first: some compilers define their own level.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
if(MINGW)
    # C and C++ runtimes (and winpthread, if any) linked in statically, so the
    # binaries import only system DLLs; no timestamp, so builds are repeatable.
    add_link_options(-static -static-libgcc -static-libstdc++ LINKER:--no-insert-timestamp)
endif()

# md2_target(TARGET): our warnings and C++20 for one of our targets. The
# warnings stay out of the exported interface; C++20 is PUBLIC on libraries
# because their headers need it.
function(md2_target target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_compile_features(${target} INTERFACE cxx_std_20)
        return()
    endif()
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:md2_warnings>)
    if(type MATCHES "STATIC_LIBRARY|OBJECT_LIBRARY")
        target_compile_features(${target} PUBLIC cxx_std_20)
    else()
        target_compile_features(${target} PRIVATE cxx_std_20)
    endif()
endfunction()

# Fails the configure step for any target of ours that compiles code without
# md2_target(), so that no target is built without the warnings.
function(md2_check_targets dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            get_target_property(links ${target} LINK_LIBRARIES)
            if(NOT "$<BUILD_INTERFACE:md2_warnings>" IN_LIST links)
                message(FATAL_ERROR "target ${target} (in ${dir}) compiles without our warnings: call md2_target(${target})")
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        md2_check_targets(${subdir})
    endforeach()
endfunction()

# md2_level_sources(TARGET LEVEL SOURCE...): adds these sources to TARGET and
# compiles them, and only them, for one instruction-set level (sse2, ssse3,
# sse4.1, avx2; avx512 is AVX-512F, BW and VL, avx512vbmi those and VBMI), so
# that one binary carries every kernel and chooses among them at run time. On
# i686, where Windows keeps the stack aligned to 4 bytes only, they realign
# it. Elsewhere than on x86 the sources compile as they are (they guard their
# bodies themselves).
function(md2_level_sources target level)
    target_sources(${target} PRIVATE ${ARGN})
    if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$" AND NOT MINGW)
        return()
    endif()
    if(level STREQUAL "avx512")
        set(flags -mavx512f -mavx512bw -mavx512vl)
    elseif(level STREQUAL "avx512vbmi")
        set(flags -mavx512f -mavx512bw -mavx512vl -mavx512vbmi)
    else()
        set(flags -m${level})
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        list(APPEND flags -mstackrealign)
    endif()
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${flags})
endfunction()
