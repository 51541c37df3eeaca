# Installs the Development component into a scratch prefix, then builds and
# runs a consumer against it twice: through find_package(CryptoAPI CONFIG) and
# through pkg-config; and README.md's CMakeLists.txt for a program, as it
# stands there. Fails on the first step that does.
# The consumer abandons a digest: under FLAGS with -fsanitize=address the
# leak sanitizer fails it on a leak, and with VALGRIND given it also runs under
# valgrind memcheck, which must find no error and no block left.
#   cmake -DBINARY_DIR= -DWORK= -DSOURCE_DIR= -DEXAMPLES_DIR= -DREADME= -DLIBDIR= -DCXX= -DGENERATOR=
#         -DMAKE_PROGRAM= -DFLAGS= -DPKG_CONFIG= [-DVALGRIND=] -P InstallTest.cmake
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/abc "abc")
set(expected "da853b0d3f88d99b30283a69e6ded6bb\na448017aaf21d8525fc10ae87aa6729d\n900150983cd24fb0d6963f7d28e17f72\n0 900150983cd24fb0d6963f7d28e17f72\n"
             "MD2 da853b0d3f88d99b30283a69e6ded6bb\nMD4 a448017aaf21d8525fc10ae87aa6729d\n"
             "MD5 900150983cd24fb0d6963f7d28e17f72\nsuccess 900150983cd24fb0d6963f7d28e17f72\n")
string(CONCAT expected ${expected})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

run("install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix} --component Development)
if(EXISTS ${prefix}/bin)
    message(FATAL_ERROR "the Development component installed programs: ${prefix}/bin")
endif()
# Exactly the service's public headers, as the README lists them: no engine
# header.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include/velkin_md2 ${prefix}/include/velkin_md2/*)
list(SORT installed)
set(documented service/Algorithms.h service/CryptoAPI.h service/Digest.h service/HashBatch.h)
if(NOT installed STREQUAL documented)
    message(FATAL_ERROR "installed headers: ${installed}; documented: ${documented}")
endif()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/cmake -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" -DHEADER_ROOT=${prefix}/include/velkin_md2
    -DEXAMPLES_DIR=${EXAMPLES_DIR})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/cmake)
run("the consumer (CMake package)" ${WORK}/cmake/consumer ${WORK}/abc)
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the consumer (CMake package) printed\n${out}instead of\n${expected}")
endif()
if(VALGRIND)
    run("the consumer under valgrind" ${VALGRIND} --quiet --error-exitcode=99 --leak-check=full
        --show-leak-kinds=all --errors-for-leak-kinds=all ${WORK}/cmake/consumer ${WORK}/abc)
endif()
run("the example digest_files" ${WORK}/cmake/digest_files ${WORK}/abc)
if(NOT out STREQUAL "900150983cd24fb0d6963f7d28e17f72  ${WORK}/abc\n")
    message(FATAL_ERROR "digest_files printed\n${out}")
endif()

# The README's CMakeLists.txt for a program, as it stands there, over the
# first example.
file(READ ${README} readme)
if(NOT readme MATCHES "```cmake\n(cmake_minimum_required[^`]*)```")
    message(FATAL_ERROR "${README} shows no whole CMakeLists.txt (a cmake block that starts with cmake_minimum_required)")
endif()
file(WRITE ${WORK}/readme/CMakeLists.txt "${CMAKE_MATCH_1}")
file(COPY_FILE ${EXAMPLES_DIR}/digest_files.cpp ${WORK}/readme/app.cpp)
run("configuring the README's project" ${CMAKE_COMMAND} -S ${WORK}/readme -B ${WORK}/readme/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run("building the README's project" ${CMAKE_COMMAND} --build ${WORK}/readme/build)
run("the README's project" ${WORK}/readme/build/app ${WORK}/abc)
if(NOT out STREQUAL "900150983cd24fb0d6963f7d28e17f72  ${WORK}/abc\n")
    message(FATAL_ERROR "the README's project printed\n${out}")
endif()

run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    ${PKG_CONFIG} --cflags --libs cryptoapi)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run("compiling the consumer (pkg-config)" ${CXX} -std=c++20 ${flags} ${SOURCE_DIR}/Consumer.cpp ${pc_flags}
    -o ${WORK}/consumer-pc)
run("the consumer (pkg-config)" ${WORK}/consumer-pc ${WORK}/abc)
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the consumer (pkg-config) printed\n${out}instead of\n${expected}")
endif()
