# What `cmake --install` puts in place, the CMake package and pkg-config file
# for other programs, and the Debian package (scripts/package).
#
# Libraries, each libtalvo-PART: the transport (libtalvo-client) and the
# message queue (libtalvo-winapi) are shared, with a SONAME; the component
# (libtalvo-component) and what it is made of are static archives. Every
# installed library's name says whose it is: none lands in the library
# folder under a generic name. Consumers link
# Talvo::Component (or `pkg-config talvo`), which brings the rest in the
# order the linker needs: the component before the transport, whatever order
# the consumer names things in.
#
# Four Debian packages, as Debian users expect: libtalvo0 (the shared
# libraries), libtalvo-dev (headers, archives, CMake and pkg-config files),
# talvo-sms (the command line, the simulator and the system's settings) and
# talvo-demo (the window).

set(TALVO_SOVERSION 0)
set_target_properties(talvoclient winapi PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${TALVO_SOVERSION})
set_target_properties(talvoclient PROPERTIES OUTPUT_NAME talvo-client)
set_target_properties(talvosms PROPERTIES OUTPUT_NAME talvo-component)
set_target_properties(talvo_settings PROPERTIES OUTPUT_NAME talvo-settings)
set_target_properties(winapi PROPERTIES OUTPUT_NAME talvo-winapi)
set_target_properties(vcl PROPERTIES OUTPUT_NAME talvo-vcl)
set_target_properties(envelope PROPERTIES OUTPUT_NAME talvo-envelope)

set_target_properties(talvosms PROPERTIES EXPORT_NAME Component)
set_target_properties(talvoclient PROPERTIES EXPORT_NAME Transport)
set_target_properties(winapi PROPERTIES EXPORT_NAME MessageQueue)
set_target_properties(vcl PROPERTIES EXPORT_NAME ComponentModel)
set_target_properties(envelope PROPERTIES EXPORT_NAME Envelope)
set_target_properties(talvo_settings PROPERTIES EXPORT_NAME Settings)

install(TARGETS talvosms talvoclient winapi vcl envelope talvo_settings
  EXPORT TalvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS talvo-sms smsc-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)

# The public headers, under talvo/ as the tree has them, each including the
# others as <talvo/...>: -I of the include folder alone finds them, and no
# generic component/ or common/ folder is on a program's include path.
set(talvo_headers
  common/utf8.h
  component/TalvoSMSServer.h
  component/message_text_codec.h
  component/talvoclient.h
  component/talvoclient_vocabulary.h
  component/unEnvelope.h
  platform/vcl/component.h
  platform/vcl/value.h
  platform/winapi/winapi.h)
foreach(header IN LISTS talvo_headers)
  get_filename_component(folder ${header} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  file(READ ${PROJECT_SOURCE_DIR}/${header} text)
  string(REGEX REPLACE "#include \"((common|component|platform|transport)/[^\"]+)\""
    "#include <talvo/\\1>" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/installed-headers/talvo/${header} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/installed-headers/talvo/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvo/${folder} COMPONENT dev)
endforeach()

install(EXPORT TalvoTargets NAMESPACE Talvo:: FILE TalvoTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TalvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TalvoConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TalvoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TalvoConfig.cmake ${PROJECT_BINARY_DIR}/TalvoConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo COMPONENT dev)

# The prefix as seen from the pkg-config file's folder, however deep LIBDIR is.
file(RELATIVE_PATH TALVO_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TALVO_PC_PREFIX "${TALVO_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/talvo.pc.in ${PROJECT_BINARY_DIR}/talvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# The settings file as a documented example, without a password; man pages;
# the window's desktop entry.
file(READ ${PROJECT_SOURCE_DIR}/config/talvo-defaults.conf talvo_conf)
string(REGEX REPLACE "\nUserPassword = [^\n]*"
  "\n# UserPassword = the account's password (keep the file readable by you alone)"
  talvo_conf "${talvo_conf}")
file(WRITE ${PROJECT_BINARY_DIR}/talvo-defaults.conf.example
  "# An example of the settings file: copy it to ~/.config/talvo/talvo.conf, or\n"
  "# name it in TALVO_CONFIG, and set the account.\n${talvo_conf}")
install(FILES ${PROJECT_BINARY_DIR}/talvo-defaults.conf.example
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo-sms COMPONENT tools)
# The system's settings, without a password: /etc/talvo/talvo.conf for a
# package or an install to /usr (where the programs look), else under the
# prefix. A conffile of the package: dpkg keeps the administrator's edits.
file(WRITE ${PROJECT_BINARY_DIR}/talvo.conf
  "# The system's settings for Talvo's programs; a user's own\n"
  "# ~/.config/talvo/talvo.conf, or the file named by TALVO_CONFIG, comes first.\n"
  "${talvo_conf}")
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(talvo_etc /etc/talvo)
  else()
    set(talvo_etc \"\${CMAKE_INSTALL_PREFIX}/etc/talvo\")
  endif()
  # file(INSTALL) puts DESTDIR (a package's staging folder) before it.
  file(INSTALL \"${PROJECT_BINARY_DIR}/talvo.conf\" DESTINATION \"\${talvo_etc}\"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT tools)
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/talvo/talvo.conf\n")
# Man pages compressed, as Debian wants them (-n: the same bytes every build).
find_program(GZIP gzip REQUIRED)
set(talvo_man_pages)
foreach(page talvo-sms.1 smsc-sim.1 talvo-demo.1 talvo.conf.5)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND talvo_man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${talvo_man_pages})
install(FILES ${PROJECT_BINARY_DIR}/man/talvo-sms.1.gz ${PROJECT_BINARY_DIR}/man/smsc-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
# The settings file's format and every transport option.
install(FILES ${PROJECT_BINARY_DIR}/man/talvo.conf.5.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)
# The simulator's scenarios, which its page describes.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/smsc-sim/scenarios/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo-sms/examples/scenarios COMPONENT tools
  FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_BINARY_DIR}/man/talvo-demo.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)

# Each package's copyright and changelog, where Debian looks for them.
configure_file(${PROJECT_SOURCE_DIR}/config/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(pair runtime:libtalvo${TALVO_SOVERSION} dev:libtalvo-dev tools:talvo-sms window:talvo-demo)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/config/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
# The libraries' cache is brought up to date by dpkg's trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
install(FILES ${PROJECT_SOURCE_DIR}/config/talvo-demo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
# listen as a service (a template unit, an instance a settings file), and
# bash completion for talvo-sms, where systemd and bash-completion look.
install(FILES ${PROJECT_SOURCE_DIR}/config/talvo-listen@.service
  DESTINATION lib/systemd/system COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/config/talvo-sms.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME talvo-sms
  COMPONENT tools)

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_CONTACT "Talvo developers <dev@talvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS message engine client over SMPP 3.4")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools window)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Our own libraries are in the build tree, not yet installed: the packages
# that use them depend on libtalvo0 by the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/transport/io ${PROJECT_BINARY_DIR}/platform/winapi)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtalvo${TALVO_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "SMS message engine client: shared libraries
The SMPP 3.4 transport (TLS, pacing, durable receipt stores) with its
four-function C interface, and the per-thread message queue the component
runs on.")
# Other packages depend on the libraries' version, from this shlibs file.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtalvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "SMS message engine client: development files
The TTalvoSMSServer component's headers and static archives, with a CMake
package (find_package(Talvo)) and a pkg-config file (talvo).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME talvo-sms)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "SMS message engine client: command line and simulator
talvo-sms sends, listens, load-tests, inspects and replays through an SMPP
3.4 engine; smsc-sim is a local SMSC to test against. The system's settings
are in /etc/talvo/talvo.conf.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME talvo-demo)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_WINDOW_DEPENDS runtime)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "SMS message engine client: demo window
A small Qt window that connects to an engine, sends a message and logs its
story.")
include(CPack)
