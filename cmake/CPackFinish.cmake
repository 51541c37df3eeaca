# Run by cpack on the packages it made: archives get a fixed order, owner
# and time, so that two builds of one commit give the same bytes. CPack
# writes the DEBs so by itself (it honours SOURCE_DATE_EPOCH and sorts their
# members); its TGZ and ZIP list the files in directory order.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.tar\\.gz$")
        # Unpacked and packed again by GNU tar, sorted, owned by root,
        # with no times but the source date, and gzip -n.
        set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repack)
        file(REMOVE_RECURSE ${tree})
        file(MAKE_DIRECTORY ${tree})
        execute_process(COMMAND tar -xzf ${package} -C ${tree} RESULT_VARIABLE status)
        if(status EQUAL 0)
            execute_process(
                COMMAND sh -c "cd \"$1\" && tar --sort=name --mtime=@$2 --clamp-mtime --owner=0 --group=0 --numeric-owner --format=gnu -cf - * | gzip -9n > \"$3\""
                        tar ${tree} ${epoch} ${package}
                RESULT_VARIABLE status)
        endif()
        file(REMOVE_RECURSE ${tree})
    elseif(package MATCHES "\\.zip$")
        # Debian's strip-nondeterminism sorts the members and sets their
        # times to the source date.
        find_program(STRIP_NONDETERMINISM strip-nondeterminism)
        if(NOT STRIP_NONDETERMINISM)
            message(FATAL_ERROR "strip-nondeterminism (Debian package strip-nondeterminism) is needed for ${package}")
        endif()
        execute_process(COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${package}
                        RESULT_VARIABLE status)
    else()
        continue()
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not make ${package} reproducible")
    endif()
endforeach()
