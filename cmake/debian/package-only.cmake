# Run by cpack alone, into the package's staging root: what belongs to the
# Debian package and means nothing to a plain installation.
file(INSTALL ${CPACK_OZKIT_LINTIAN_OVERRIDES}
     DESTINATION ${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides
     RENAME ${CPACK_PACKAGE_NAME}
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
