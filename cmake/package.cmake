# The Debian package: the executable, its systemd unit, the service's settings file and the
# maintainer scripts that create the service's user. `cpack -G DEB` in a build folder (or
# scripts/package-deb.sh) writes tillhop_<version>_amd64.deb.
if(WIN32)
  return()
endif()

install(TARGETS tillhop RUNTIME DESTINATION bin)
if(TILLHOP_SHARED_MODULES)
  get_property(modules GLOBAL PROPERTY TILLHOP_MODULES)
  list(TRANSFORM modules PREPEND tillhop_)
  install(TARGETS ${modules} LIBRARY DESTINATION lib/tillhop)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tillhop.service DESTINATION lib/systemd/system)  # /usr/lib: Debian merges /usr
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/default DESTINATION /etc/default RENAME tillhop
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/tillhop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tillhop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "tillhop maintainers <tillhop@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-of-sale server for one small shop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "One process and one SQLite file: it serves its own browser client for cashiers
and managers, prints receipts and kitchen tickets on ESC/POS printers, keeps
members, stock, shifts and reports, and snapshots its database. Runs as the
systemd service tillhop on 127.0.0.1:8080.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tillhop_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PREDEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/linux/postinst ${CMAKE_SOURCE_DIR}/packaging/linux/prerm
    ${CMAKE_SOURCE_DIR}/packaging/linux/postrm ${CMAKE_SOURCE_DIR}/packaging/linux/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(TILLHOP_TESTS)
  add_test(NAME package_deb
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/deb_test.sh ${CMAKE_BINARY_DIR}
                   ${PROJECT_VERSION})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600)
endif()
