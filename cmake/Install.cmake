# What `cmake --install` and CPack ship.
#   POSIX, component Runtime: mdsum, MD2.so, the manual page and the LICENSE;
#          component Development: the public headers, the static libraries, a
#          CMake package (find_package(CryptoAPI CONFIG)) and a pkg-config file.
#          CPack makes a TGZ and a DEB of both.
#   Windows, component Plugin: MD2.dll with its README section and the
#          LICENSE, which is all a host's user needs. CPack makes a ZIP.
include(CMakePackageConfigHelpers)

if(WIN32)
    install(TARGETS md2_plugin LIBRARY DESTINATION . COMPONENT Plugin)

    # The README's section on MD2.dll: from its heading to the next one.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
    string(PREPEND readme "\n")
    string(REGEX MATCH "\n## [^\n]*MD2\\.dll[^\n]*\n" heading "${readme}")
    if(NOT heading)
        message(FATAL_ERROR "README.md has no '## ...MD2.dll...' section for the Windows package")
    endif()
    string(FIND "${readme}" "${heading}" at)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${readme}" ${at} -1 section)
    string(FIND "${section}" "\n## " next)
    if(next GREATER -1)
        math(EXPR next "${next} + 1")
        string(SUBSTRING "${section}" 0 ${next} section)
    endif()
    set(readme_section ${PROJECT_BINARY_DIR}/package/README.txt)
    file(WRITE ${readme_section}.new "MD2.dll ${PROJECT_VERSION}: ${PROJECT_DESCRIPTION}\n\n${section}")
    file(COPY_FILE ${readme_section}.new ${readme_section} ONLY_IF_DIFFERENT)
    install(FILES ${readme_section} LICENSE DESTINATION . COMPONENT Plugin)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME MD2-${PROJECT_VERSION}-win32)
else()
    install(TARGETS mdsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    # mdsum looks for a bare plug-in name in ../lib beside itself, so MD2.so
    # goes to lib/ whatever the library directory.
    install(TARGETS md2_plugin LIBRARY DESTINATION lib COMPONENT Runtime)
    install(FILES tools/mdsum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

    install(TARGETS cryptoapi md_engines ${MD2_PLATFORM} EXPORT CryptoAPITargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
    # The service's public headers are the only ones installed.
    get_target_property(headers md_service_api MD2_PUBLIC_HEADERS)
    foreach(header IN LISTS headers)
        get_filename_component(dir ${header} DIRECTORY)
        install(FILES ${header} DESTINATION ${MD2_INSTALL_INCLUDEDIR}/${dir} COMPONENT Development)
    endforeach()

    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CryptoAPI)
    install(EXPORT CryptoAPITargets NAMESPACE CryptoAPI:: DESTINATION ${cmake_dir} COMPONENT Development)
    configure_package_config_file(cmake/CryptoAPIConfig.cmake.in ${PROJECT_BINARY_DIR}/package/CryptoAPIConfig.cmake
                                  INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/CryptoAPIConfigVersion.cmake
                                     COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/package/CryptoAPIConfig.cmake ${PROJECT_BINARY_DIR}/package/CryptoAPIConfigVersion.cmake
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
    configure_file(cmake/cryptoapi.pc.in ${PROJECT_BINARY_DIR}/package/cryptoapi.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/cryptoapi.pc DESTINATION ${pc_dir} COMPONENT Development)

    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_PACKAGE_NAME velkin-md2)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps (dpkg-dev) and file
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the velkin_md2 project contributors")
set(CPACK_PACKAGE_CONTACT "the velkin_md2 project contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
