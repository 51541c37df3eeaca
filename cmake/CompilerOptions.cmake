# Warnings, warnings-as-errors and sanitizers, applied to every target.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
                        -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference)
    if(MD2_WARNINGS_AS_ERRORS)
        add_compile_options(-Werror)
    endif()
    if(MD2_SANITIZERS)
        add_compile_options(-fsanitize=${MD2_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
        add_link_options(-fsanitize=${MD2_SANITIZERS})
    endif()
endif()
if(NOT WIN32)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()
if(MINGW)
    # C and C++ runtimes (and winpthread, if any) linked in statically, so the
    # binaries import only system DLLs; no timestamp, so builds are repeatable.
    add_link_options(-static -static-libgcc -static-libstdc++ LINKER:--no-insert-timestamp)
endif()
