# What `cmake --install` puts where (GNU directories, DESTDIR honoured), and
# the Debian package that cpack makes from the same rules.
include(GNUInstallDirs)

install(TARGETS ozfiles oztokens ozindex ozwhere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The programs find their default map as ../share/oz-lang.map from their own
# directory, in the build tree as after installation, so an installation
# that is moved as a whole still finds it.
install(FILES ${CMAKE_SOURCE_DIR}/share/oz-lang.map DESTINATION share)

install(FILES ${CMAKE_SOURCE_DIR}/man/ozfiles.1 ${CMAKE_SOURCE_DIR}/man/oztokens.1
              ${CMAKE_SOURCE_DIR}/man/ozindex.1 ${CMAKE_SOURCE_DIR}/man/ozwhere.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/man/oz-lang.map.5 ${CMAKE_SOURCE_DIR}/man/oz.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# bash-completion loads a command's completion from a file of its name; one
# script serves all four.
foreach(program ozfiles oztokens ozindex ozwhere)
  install(FILES ${CMAKE_SOURCE_DIR}/share/completion/ozkit.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${program})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/share/completion/_ozkit
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
include(CPack)
