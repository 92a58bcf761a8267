# vellumtide_add_man_page(<target> NAME <one line> [INCLUDE <file.h2m>] [INSTALL])
# Writes <target>.1.gz next to the program from its own --help (help2man) and the project's
# version, compressed as Debian wants it; INSTALL puts it in section 1 of the installed manual.
# Without help2man there is no page, and a warning says so.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)

function(vellumtide_add_man_page target)
    cmake_parse_arguments(ARG "INSTALL" "NAME;INCLUDE" "" ${ARGN})
    if(NOT HELP2MAN_PROGRAM OR NOT GZIP_PROGRAM)
        message(WARNING "help2man or gzip not found: no manual page for ${target} "
                        "(scripts/install-deps.sh installs them)")
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    set(include_options "")
    set(include_depends "")
    if(ARG_INCLUDE)
        set(include_options --include ${ARG_INCLUDE})
        set(include_depends ${ARG_INCLUDE})
    endif()
    # HOME=~ so that paths under the home folder in the help read as the user's, not the
    # builder's; the page is the English one whatever language the builder reads.
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME
                --unset=LANGUAGE LC_ALL=C.UTF-8 HOME=~
                ${HELP2MAN_PROGRAM} --no-info --section=1 --name ${ARG_NAME}
                --version-string ${PROJECT_VERSION} ${include_options} --output ${page}
                $<TARGET_FILE:${target}>
        COMMAND ${GZIP_PROGRAM} -9nf ${page}
        DEPENDS ${target} ${include_depends}
        COMMENT "Writing the manual page of ${target}"
        VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
    if(ARG_INSTALL)
        include(GNUInstallDirs)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()
