# What is installed (cmake --install, into any prefix) and the Debian package made of it
# (cpack, see scripts/deb.sh).

install(TARGETS porttool porttool-vdev porttool-chooser porttool-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The change log in Debian's form, dated from the release date, compressed as Debian wants it.
execute_process(COMMAND date -u -R -d "${PORTTOOL_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE PORTTOOL_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND sh -c "gzip -9n -c '${changelog}' > '${changelog}.gz'"
                   DEPENDS ${changelog}
                   VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME porttool)
set(CPACK_PACKAGE_VENDOR "Porttool developers")
set(CPACK_PACKAGE_CONTACT "${PORTTOOL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PORTTOOL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange bytes with a device on a serial port")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Porttool is a small desktop tool for bringing up devices on a serial port.
Type a line of characters or a line of numbers (decimal or hexadecimal, one
byte each) and send it; every byte the device sends back shows in the receive
log, as the character or as two hexadecimal digits. A carriage return and a
check byte can be appended, two switches drive DTR and RTS, and the log can be
cleared, edited and saved.

The port and its speed are given on the command line (porttool 7 9600); the
menu entry starts a chooser that lists the serial devices present. A USB
adapter that is pulled out and plugged in again is opened again with the same
settings. Any speed the adapter supports can be used; the line is 8 data bits,
no parity, one stop bit.

porttool-vdev, a virtual device that echoes what it receives, lets the program
be tried without hardware.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these as plug-ins, which shlibdeps cannot see: the SVG icons. And a font that has the
# control pictures the send lines and the boxes show (the log draws its own).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-freefont-ttf")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
