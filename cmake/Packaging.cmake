# Installation layout and the Debian package (CPack DEB). The man page is built from its scdoc
# source when scdoc is present (scripts/package needs it; other trees may go without).

install(FILES packaging/quorvane.desktop DESTINATION share/applications)
install(FILES packaging/quorvane-mime.xml DESTINATION share/mime/packages RENAME quorvane.xml)
install(FILES packaging/quorvane.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES packaging/org.quorvane.Quorvane.metainfo.xml DESTINATION share/metainfo)
install(FILES packaging/quorvane-monitor.service DESTINATION lib/systemd/user)
install(FILES packaging/example-session.qvf DESTINATION share/doc/quorvane/examples)
install(FILES packaging/copyright DESTINATION share/doc/quorvane)

# Debian wants the changelog and man page compressed with gzip -9n (no name, no time stamp).
find_program(QV_GZIP gzip)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${QV_GZIP} -9n < ${PROJECT_SOURCE_DIR}/packaging/changelog
            > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(qv_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/quorvane)

find_program(QV_SCDOC scdoc)
if(QV_SCDOC)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/quorvane.1
                              ${CMAKE_BINARY_DIR}/packaging/quorvane.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${QV_SCDOC} < ${PROJECT_SOURCE_DIR}/packaging/quorvane.1.scd
                > ${CMAKE_BINARY_DIR}/packaging/quorvane.1
        COMMAND ${QV_GZIP} -9n < ${CMAKE_BINARY_DIR}/packaging/quorvane.1
                > ${CMAKE_BINARY_DIR}/packaging/quorvane.1.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/quorvane.1.scd VERBATIM)
    add_custom_target(qv_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/quorvane.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvane.1.gz DESTINATION share/man/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvane developers <quorvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch and manage the computers of a local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvane shows live CPU, memory, disk, network and process figures of
the hosts of a session, tests threshold rules that send e-mail, sound and
desktop notifications, and writes activity and report logs to a database
through ODBC. It also runs headless under systemd and serves its figures
to Prometheus.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen at first use, so dpkg-shlibdeps cannot see them: sound server, speech and
# the web client are needed; SMB browsing is optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpulse0, libespeak-ng1, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsmbclient")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_MD5SUMS ON)
set(CPACK_OUTPUT_FILE_PREFIX ${QV_PACKAGE_OUTPUT_DIR})
include(CPack)
