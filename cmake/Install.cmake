# Installation layout and the Debian package (cpack, or `cmake --build build --target package`).
#
# Only what is installed under the component "ricevitore" goes into the package: static
# libraries, tests and benchmarks stay out even if they gain install() rules of their own.

include(GNUInstallDirs)

set(RICEVITORE_APP_ID it.ricevitore.Ricevitore)
set(RICEVITORE_MAINTAINER "The ricevitore developers <dev@ricevitore.it>")
set(_component COMPONENT ricevitore)
set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_bin ${PROJECT_BINARY_DIR}/packaging)

# Directories made while installing are 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Files that carry the version.
configure_file(${_pkg_src}/${RICEVITORE_APP_ID}.metainfo.xml.in
               ${_pkg_bin}/${RICEVITORE_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/ricevitore.1.in ${_pkg_bin}/ricevitore.1 @ONLY)
configure_file(${_pkg_src}/ricevitore.it.1.in ${_pkg_bin}/it/ricevitore.1 @ONLY)
configure_file(${_pkg_src}/ricevitore-transmitter-sim.1.in
               ${_pkg_bin}/ricevitore-transmitter-sim.1 @ONLY)
configure_file(${_pkg_src}/changelog.in ${_pkg_bin}/changelog @ONLY)

# The Debian copyright file carries the licence text of LICENSE, in the machine-readable
# layout: every line indented by one space, an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _licence)
string(FIND "${_licence}" "Permission is hereby granted" _start)
if(_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT permission notice")
endif()
string(SUBSTRING "${_licence}" ${_start} -1 _licence)
string(STRIP "${_licence}" _licence)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _licence "${_licence}")
string(REPLACE "\n" "\n " LICENSE_BODY " ${_licence}")
configure_file(${_pkg_src}/copyright.in ${_pkg_bin}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# Debian wants manual pages and changelogs compressed; -n keeps name and time out, so the
# same sources give the same package.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_compressed)
foreach(_file ricevitore.1 it/ricevitore.1 ricevitore-transmitter-sim.1 changelog)
  add_custom_command(OUTPUT ${_pkg_bin}/${_file}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${_pkg_bin}/${_file}
    DEPENDS ${_pkg_bin}/${_file}
    COMMENT "Compressing ${_file}"
    VERBATIM)
  list(APPEND _compressed ${_pkg_bin}/${_file}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${_compressed})

# The installed programs read bytes from a serial line and, with --mqtt, from the network:
# every target that ends up in them gets, in optimised builds, the hardening Debian builds its
# own packages with (checked libc calls, a stack protector, position-independent code and a
# read-only GOT). Not with the sanitizers, which bring their own checks.
include(CheckPIESupported)
check_pie_supported()
function(ricevitore_harden target)
  if(RICEVITORE_SANITIZE OR RICEVITORE_FUZZ)
    return()
  endif()
  set(_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
  target_compile_options(${target} PRIVATE
    "$<${_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
  endif()
endfunction()
foreach(_target ricevitore ricevitore_app ricevitore_trend ricevitore_outlets ricevitore_window
                ricevitore_serial
                ricevitore_core transmitter-sim transmitter_sim_lib)
  ricevitore_harden(${_target})
endforeach()

install(TARGETS ricevitore transmitter-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ${_component})
install(CODE "set(_ricevitore_dir \"${CMAKE_INSTALL_BINDIR}\")" ${_component})
install(CODE [[
  if(NOT IS_ABSOLUTE "${_ricevitore_dir}")
    set(_ricevitore_dir "${CMAKE_INSTALL_PREFIX}/${_ricevitore_dir}")
  endif()
]] ${_component})

# `strip` alone leaves the compiler's .comment; take it out as Debian's own packages do.
install(CODE "set(_ricevitore_strip \"${CMAKE_STRIP}\")" ${_component})
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND _ricevitore_strip)
    execute_process(COMMAND "${_ricevitore_strip}" --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${_ricevitore_dir}/ricevitore"
                            "$ENV{DESTDIR}${_ricevitore_dir}/ricevitore-transmitter-sim"
                    RESULT_VARIABLE _ricevitore_result)
    if(NOT _ricevitore_result EQUAL 0)
      message(FATAL_ERROR "strip failed: ${_ricevitore_result}")
    endif()
  endif()
]] ${_component})

install(FILES ${_pkg_src}/${RICEVITORE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications ${_component})
install(FILES ${_pkg_src}/${RICEVITORE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${_component})
install(FILES ${_pkg_bin}/${RICEVITORE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo ${_component})
install(FILES ${_pkg_bin}/ricevitore.1.gz ${_pkg_bin}/ricevitore-transmitter-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${_component})
install(FILES ${_pkg_bin}/it/ricevitore.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/it/man1 ${_component})
install(FILES ${_pkg_bin}/copyright ${_pkg_bin}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} ${_component})
# A station without a desktop: the template unit, one instance per line, and its user. Under
# the prefix (/usr/lib), where Debian's service manager and sysusers look first.
install(FILES ${_pkg_src}/ricevitore@.service
        DESTINATION lib/systemd/system ${_component})
install(FILES ${_pkg_src}/ricevitore.sysusers
        DESTINATION lib/sysusers.d RENAME ricevitore.conf ${_component})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ricevitore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ricevitore developers")
set(CPACK_PACKAGE_CONTACT "${RICEVITORE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receiver for a data-acquisition transmitter on a serial line")
set(CPACK_PACKAGE_DESCRIPTION [[
Ricevitore reads the frames of a data-acquisition transmitter on a serial
port at 300 bit/s, 8N1, and shows them in one window: the received
characters, the eight readings as percentages, a wrong check letter, a port
lamp and eight alarm lamps that blink blue and red. It can record every
frame to a CSV file and publish it to an MQTT broker. Without a desktop it
runs as a system service, one instance of ricevitore@.service per line,
watched through the broker.

The package also holds ricevitore-transmitter-sim, which sends the
transmitter's frames to a serial device or a pseudo-terminal, to try the
receiver without the real transmitter.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RICEVITORE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's text is drawn in Liberation fonts; nothing links them, so say it here.
# The SQLite driver is a plugin, which shlibdeps cannot see: the broker's outbox needs it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libqt6sql6-sqlite")
# Qt's own texts in Italian (menus of the fields) and the window's icon drawn from its SVG;
# the program works without them, in English menus and with no icon of its own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The service's user made at the install; the service manager told of the unit.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/postinst ${_pkg_src}/postrm)
set(CPACK_STRIP_FILES ON)
# Build dir, project, component, subdirectory: only the component above is packaged.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ricevitore;/")
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "\\\\.user$")
include(CPack)
