# What `cmake --install` puts where (GNU directories, DESTDIR honoured), and
# the Debian package that cpack makes from the same rules.
include(GNUInstallDirs)

install(TARGETS ozfiles oztokens ozindex ozwhere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack's, or cmake --install --strip) also drops the
# compilers' .comment and .note sections, as Debian's own packages do: they
# name the compilers and mean nothing at run time.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ozfiles oztokens ozindex ozwhere)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"strip \${program}: \${status}\")
        endif()
      endforeach()
    endif()")
endif()
# The programs find their default map as ../share/oz-lang.map from their own
# directory, in the build tree as after installation, so an installation
# that is moved as a whole still finds it.
install(FILES ${CMAKE_SOURCE_DIR}/share/oz-lang.map DESTINATION share)

# Manual pages and the changelog go in compressed, as Debian has them:
# gzip -9n leaves out the name and the time, so that two builds of the
# package are the same.  man reads them so anywhere; without gzip they go
# in as they are.  The build compresses them into a directory of its own,
# so that an install (often as root) writes nothing into the build tree.
find_program(OZKIT_GZIP gzip)
mark_as_advanced(OZKIT_GZIP)
set(OZKIT_STAGE ${CMAKE_BINARY_DIR}/CMakeFiles/ozkit-install)
add_custom_target(ozkit_compressed ALL)
function(ozkit_install_compressed destination)
  if(NOT OZKIT_GZIP)
    install(FILES ${ARGN} DESTINATION ${destination})
    return()
  endif()
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${OZKIT_STAGE}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${OZKIT_STAGE}/${name}
      COMMAND ${OZKIT_GZIP} -9nf ${OZKIT_STAGE}/${name}
      DEPENDS ${source}
      VERBATIM)
    add_custom_target(ozkit_compressed_${name} DEPENDS ${OZKIT_STAGE}/${name}.gz)
    add_dependencies(ozkit_compressed ozkit_compressed_${name})
    install(FILES ${OZKIT_STAGE}/${name}.gz DESTINATION ${destination})
  endforeach()
endfunction()

ozkit_install_compressed(${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_SOURCE_DIR}/man/ozfiles.1 ${CMAKE_SOURCE_DIR}/man/oztokens.1
  ${CMAKE_SOURCE_DIR}/man/ozindex.1 ${CMAKE_SOURCE_DIR}/man/ozwhere.1)
ozkit_install_compressed(${CMAKE_INSTALL_MANDIR}/man5
  ${CMAKE_SOURCE_DIR}/man/oz-lang.map.5 ${CMAKE_SOURCE_DIR}/man/oz.5)

# bash-completion loads a command's completion from a file of its name; one
# script serves all four.
foreach(program ozfiles oztokens ozindex ozwhere)
  install(FILES ${CMAKE_SOURCE_DIR}/share/completion/ozkit.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${program})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/share/completion/_ozkit
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)

# The licence goes in as a copyright file in Debian's machine-readable
# format, made from LICENSE so that the two cannot differ: its holder and
# year, then its text as the field's lines (" ." for an empty one).
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the licence's text")
endif()
set(OZKIT_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" OZKIT_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " OZKIT_LICENSE_TEXT " ${OZKIT_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${OZKIT_STAGE}/copyright @ONLY)
install(FILES ${OZKIT_STAGE}/copyright ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The package's own changelog: Debian's format, one entry per version of
# the package, the latest first.
ozkit_install_compressed(${CMAKE_INSTALL_DOCDIR} ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ozkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the ozkit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools that index large source trees and answer from the index")
set(CPACK_PACKAGE_DESCRIPTION
    "ozindex writes an OZ database of a source tree: the names of its files
and every token that their scanners find.  ozfiles prints the member files
that match shell wildcards, relative to where it runs; ozwhere prints the
files that use a token; oztokens prints the tokens of files and
directories, through a language map.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ozkit developers <maintainers@ozkit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package carries the programs, not their debugging information.
set(CPACK_STRIP_FILES ON)
# Lintian's overrides, each with its reason, go into the package only.
set(CPACK_OZKIT_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides)
set(CPACK_INSTALL_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/package-only.cmake)
include(CPack)
