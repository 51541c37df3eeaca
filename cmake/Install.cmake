# What `cmake --install` and CPack ship.
#   POSIX: component Runtime (package velkin-md2): mdsum (and its links
#          md2sum, md4sum), its bash completion, the plug-in in the
#          package's own library directory, the manual page and the docs;
#          component Development (package libcryptoapi-dev): the service's
#          public headers, the static libraries, a CMake package
#          (find_package(CryptoAPI CONFIG)) and a pkg-config file.
#          CPack makes one DEB per component and a TGZ of both, one layout.
#   Windows, component Plugin: MD2.dll and mdsum.exe side by side, their
#          README.txt for the host's users, LICENSE.txt and the SHA-256 sums
#          of both programs. CPack makes a ZIP.
include(CMakePackageConfigHelpers)

set(MD2_PACKAGE_MAINTAINER "velkin_md2 maintainers <maintainers@velkin-md2.example.org>" CACHE STRING
    "Maintainer of the DEB packages, as Name <address>")
if(NOT MD2_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "MD2_PACKAGE_MAINTAINER must read 'Name <address>', not '${MD2_PACKAGE_MAINTAINER}'")
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(md2_package_dir ${PROJECT_BINARY_DIR}/package)

# md2_text_file(SOURCE OUTPUT): SOURCE with CRLF line ends, for Windows readers.
function(md2_text_file source output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY NEWLINE_STYLE CRLF)
endfunction()

if(WIN32)
    install(TARGETS md2_plugin LIBRARY DESTINATION . COMPONENT Plugin)
    install(TARGETS mdsum RUNTIME DESTINATION . COMPONENT Plugin)
    md2_text_file(${PROJECT_SOURCE_DIR}/packaging/README-win32.txt ${md2_package_dir}/README.txt)
    md2_text_file(${PROJECT_SOURCE_DIR}/LICENSE ${md2_package_dir}/LICENSE.txt)
    install(FILES ${md2_package_dir}/README.txt ${md2_package_dir}/LICENSE.txt DESTINATION . COMPONENT Plugin)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME MD2-${PROJECT_VERSION}-win32)
else()
    # gzip -n: no name and no time in the header.
    function(md2_gzip source output)
        add_custom_command(OUTPUT ${output}
            COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${output}
            DEPENDS ${source} VERBATIM)
        set_property(GLOBAL APPEND PROPERTY md2_gzipped ${output})
    endfunction()
    md2_gzip(${PROJECT_SOURCE_DIR}/tools/mdsum.1 ${md2_package_dir}/mdsum.1.gz)
    md2_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${md2_package_dir}/changelog.gz)
    md2_gzip(${PROJECT_SOURCE_DIR}/README.md ${md2_package_dir}/README.md.gz)
    get_property(gzipped GLOBAL PROPERTY md2_gzipped)
    add_custom_target(md2_package_docs ALL DEPENDS ${gzipped})

    install(TARGETS mdsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    install(TARGETS md2_plugin LIBRARY DESTINATION ${MD2_INSTALL_PLUGINDIR} COMPONENT Runtime)
    install(FILES ${md2_package_dir}/mdsum.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
    install(FILES tools/mdsum.bash-completion DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
            RENAME mdsum COMPONENT Runtime)
    # The other names of mdsum, each with its manual page and completion:
    # relative links, which install as links.
    file(MAKE_DIRECTORY ${md2_package_dir}/links)
    foreach(link IN LISTS MDSUM_LINKS)
        file(CREATE_LINK mdsum ${md2_package_dir}/links/${link} SYMBOLIC)
        file(CREATE_LINK mdsum.1.gz ${md2_package_dir}/links/${link}.1.gz SYMBOLIC)
        install(FILES ${md2_package_dir}/links/${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
        install(FILES ${md2_package_dir}/links/${link}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
        install(FILES ${md2_package_dir}/links/${link}
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT Runtime)
    endforeach()
    foreach(component package IN ZIP_LISTS md2_components md2_package_names)
        install(FILES packaging/copyright ${md2_package_dir}/changelog.gz
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    endforeach()
    install(FILES ${md2_package_dir}/README.md.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MD2_PACKAGE_NAME}
            COMPONENT Runtime)

    install(TARGETS cryptoapi md_engines ${MD2_PLATFORM} EXPORT CryptoAPITargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
    # The service's public headers, and any header of the tree that they
    # include, so that each installed header compiles on its own.
    get_target_property(pending md_service_api MD2_PUBLIC_HEADERS)
    set(headers "")
    while(pending)
        list(POP_FRONT pending header)
        if(header IN_LIST headers)
            continue()
        endif()
        list(APPEND headers ${header})
        file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
            if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
                list(APPEND pending ${included})
            endif()
        endforeach()
    endwhile()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
    list(SORT headers)
    set(MD2_INSTALLED_HEADERS ${headers} CACHE INTERNAL "Headers installed under ${MD2_INSTALL_INCLUDEDIR}")
    foreach(header IN LISTS headers)
        get_filename_component(dir ${header} DIRECTORY)
        install(FILES ${header} DESTINATION ${MD2_INSTALL_INCLUDEDIR}/${dir} COMPONENT Development)
    endforeach()

    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CryptoAPI)
    install(EXPORT CryptoAPITargets NAMESPACE CryptoAPI:: DESTINATION ${cmake_dir} COMPONENT Development)
    configure_package_config_file(cmake/CryptoAPIConfig.cmake.in ${md2_package_dir}/CryptoAPIConfig.cmake
                                  INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${md2_package_dir}/CryptoAPIConfigVersion.cmake
                                     COMPATIBILITY SameMajorVersion)
    install(FILES ${md2_package_dir}/CryptoAPIConfig.cmake ${md2_package_dir}/CryptoAPIConfigVersion.cmake
            DESTINATION ${cmake_dir} COMPONENT Development)

    # The pkg-config file finds the prefix from its own place, so the tree
    # can be installed or unpacked under any prefix.
    set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
        set(pc_prefix ${CMAKE_INSTALL_PREFIX})
        set(pc_libdir ${CMAKE_INSTALL_FULL_LIBDIR})
        set(pc_includedir ${CMAKE_INSTALL_FULL_INCLUDEDIR}/velkin_md2)
    else()
        file(RELATIVE_PATH up /prefix/${pc_dir} /prefix)
        string(REGEX REPLACE "/$" "" up "${up}")
        set(pc_prefix "\${pcfiledir}/${up}")
        set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
        set(pc_includedir "\${prefix}/${MD2_INSTALL_INCLUDEDIR}")
    endif()
    configure_file(cmake/cryptoapi.pc.in ${md2_package_dir}/cryptoapi.pc @ONLY)
    install(FILES ${md2_package_dir}/cryptoapi.pc DESTINATION ${pc_dir} COMPONENT Development)

    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SOURCE ${MD2_PACKAGE_NAME})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MD2_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps (dpkg-dev) and file
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${MD2_PACKAGE_NAME})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "MD2 digests of files: a plug-in for file-hashing hosts and mdsum
MD2.so is a digest plug-in for a file-hashing host application: it exports
Init, which names its algorithm, and GetHash, which gives a file's MD2
digest (RFC 1319) as 32 lowercase hexadecimal characters.

mdsum prints and checks MD2, MD4 and MD5 digests of files as md5sum does,
through its own digest service or through any such plug-in, as the host
drives it: mdsum --plugin MD2.so FILE.")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${MD2_DEV_PACKAGE_NAME})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "MD2, MD4 and MD5 digest service for C++20 programs (static)
CryptoAPI digests memory and files with MD2 (RFC 1319), MD4 (RFC 1320) or
MD5 (RFC 1321), chosen by a numeric id, and several messages of one
algorithm at once.

This package holds the service's headers, its static libraries, a CMake
package (find_package(CryptoAPI CONFIG)) and a pkg-config file
(cryptoapi).")
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the velkin_md2 project contributors")
set(CPACK_PACKAGE_CONTACT ${MD2_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
# The source date for CPack, and the scripts that fix the archives' order
# and times and write the DLL's sum.
set(md2_strip "")
if(NOT WIN32)
    set(md2_strip ${CMAKE_STRIP})
endif()
configure_file(cmake/CPackProject.cmake.in ${md2_package_dir}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${md2_package_dir}/CPackProject.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackStage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackFinish.cmake)
include(CPack)
