# Run by cpack once the files are staged, before it packs them: every file
# and directory gets the source date as its time (archives store them), and
# the Windows package gets the SHA-256 sums of the DLL and of mdsum.exe,
# inside and beside the ZIP.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set for cpack")
endif()

# ELF files are stripped as Debian strips its packages' files: no symbols
# a program does not need, no compiler notes in .comment, but the build id
# (.note.gnu.build-id) kept; static libraries lose debug information only,
# and their members' times, owners and modes.
if(MD2_STRIP)
    file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    foreach(file IN LISTS staged)
        if(IS_SYMLINK ${file})
            continue()
        endif()
        file(READ ${file} magic LIMIT 8 HEX)
        set(flags "")
        if(magic MATCHES "^7f454c46")
            if(file MATCHES "\\.so$")
                set(flags --strip-unneeded)
            endif()
        elseif(magic STREQUAL "213c617263683e0a")
            set(flags --strip-debug --enable-deterministic-archives)
        else()
            continue()
        endif()
        execute_process(COMMAND ${MD2_STRIP} ${flags} --remove-section=.comment --remove-section=.note ${file}
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "could not strip ${file}")
        endif()
    endforeach()
endif()

file(GLOB_RECURSE dlls LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(dll IN LISTS dlls)
    get_filename_component(name ${dll} NAME)
    get_filename_component(dir ${dll} DIRECTORY)
    file(SHA256 ${dll} sum)
    # The form sha256sum -c reads.
    file(WRITE ${dir}/${name}.sha256 "${sum}  ${name}\n")
    file(WRITE ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256 "${sum}  ${name}\n")
endforeach()

execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${epoch} {} +
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not set the staged files' times")
endif()
