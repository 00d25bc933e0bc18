# What `cmake --install` puts in place, the CMake package and pkg-config file
# for other programs, and the Debian package (scripts/package).
#
# Libraries: the transport (libtalvoclient) and the message queue (libwinapi)
# are shared, with a SONAME; the component and what it is made of are static
# archives. Consumers link Talvo::Component (or `pkg-config talvo`), which
# brings the rest in the order the linker needs: the component before the
# transport, whatever order the consumer names things in.

set(TALVO_SOVERSION 0)
set_target_properties(talvoclient winapi PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${TALVO_SOVERSION})

set_target_properties(talvosms PROPERTIES EXPORT_NAME Component)
set_target_properties(talvoclient PROPERTIES EXPORT_NAME Transport)
set_target_properties(winapi PROPERTIES EXPORT_NAME MessageQueue)
set_target_properties(vcl PROPERTIES EXPORT_NAME ComponentModel)
set_target_properties(envelope PROPERTIES EXPORT_NAME Envelope)
set_target_properties(talvo_settings PROPERTIES EXPORT_NAME Settings)

install(TARGETS talvosms talvoclient winapi vcl envelope talvo_settings
  EXPORT TalvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS demo talvo-sms smsc-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers, under one folder, as the tree has them.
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
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvo/${folder})
endforeach()

install(EXPORT TalvoTargets NAMESPACE Talvo:: FILE TalvoTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TalvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TalvoConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TalvoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TalvoConfig.cmake ${PROJECT_BINARY_DIR}/TalvoConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)

configure_file(${PROJECT_SOURCE_DIR}/cmake/talvo.pc.in ${PROJECT_BINARY_DIR}/talvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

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
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo)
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
")
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/talvo/talvo.conf\n")
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/talvo-demo.1 ${PROJECT_SOURCE_DIR}/docs/man/talvo-sms.1
  ${PROJECT_SOURCE_DIR}/docs/man/smsc-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/config/talvo-demo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo-sms)
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_CONTACT "Talvo developers <dev@talvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS message engine client over SMPP 3.4")
set(CPACK_PACKAGE_DESCRIPTION "A client component for SMS message engines (SMPP 3.4, TLS), \
its transport library, the talvo-sms command line, a demo window and a local SMSC simulator.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
include(CPack)
