# `cmake --install` rules and the Debian packages made from them by CPack:
# lumenrift-agent (component agent) for users, lumenrift-devstack (component
# devstack) for developers. Each holds its program, its man page and, where
# there is one, its document.
include(GNUInstallDirs)

install(TARGETS lumenrift-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)
if(TARGET lumenrift-devstack)
  install(TARGETS lumenrift-devstack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devstack)
  install(FILES ${PROJECT_SOURCE_DIR}/devstack/ADMIN.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenrift-devstack COMPONENT devstack)
endif()

# Man pages are installed compressed, as Debian keeps them. gzip -n leaves out
# the name and time stamp, so the same page always gives the same bytes.
find_program(LUMENRIFT_GZIP gzip REQUIRED)
set(man_folder ${PROJECT_BINARY_DIR}/man)
set(man_pages)
foreach(program IN ITEMS lumenrift-agent lumenrift-devstack)
  set(page ${program}.1)
  add_custom_command(
    OUTPUT ${man_folder}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page} ${man_folder}/${page}
    COMMAND ${LUMENRIFT_GZIP} -9nf ${man_folder}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
    COMMENT "Compressing the man page ${page}"
    VERBATIM)
  list(APPEND man_pages ${man_folder}/${page}.gz)
endforeach()
add_custom_target(lumenrift_man_pages ALL DEPENDS ${man_pages})

install(FILES ${man_folder}/lumenrift-agent.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT agent)
if(TARGET lumenrift-devstack)
  install(FILES ${man_folder}/lumenrift-devstack.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT devstack)
endif()

# One .deb per component, named after its program.
set(LUMENRIFT_PACKAGE_MAINTAINER "Lumenrift maintainers <maintainers@${WEBSITE_HOST}>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenrift-agent)
set(CPACK_PACKAGE_VENDOR Lumenrift)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${WEBSITE_HOST}")
set(CPACK_PACKAGE_CONTACT "${LUMENRIFT_PACKAGE_MAINTAINER}")
set(CPACK_COMPONENTS_ALL agent)
if(TARGET lumenrift-devstack)
  list(APPEND CPACK_COMPONENTS_ALL devstack)
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMENRIFT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the packages of the shared libraries each program
# links, and nothing else: no package depends on the other.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Architecture: CPack asks dpkg --print-architecture.

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME lumenrift-agent)
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_AGENT_DESCRIPTION
    "makes game servers on this computer reachable from the internet
lumenrift-agent links a home computer to a user's Lumenrift account and makes
its game servers (Minecraft Java and Bedrock, voice chat, any TCP or UDP game)
reachable through public relays, without opening router ports. It keeps one
TLS WebSocket per tunnel to a relay and copies each player's traffic between
the relay and the local game server.")

set(CPACK_DEBIAN_DEVSTACK_PACKAGE_NAME lumenrift-devstack)
set(CPACK_DEBIAN_DEVSTACK_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVSTACK_DESCRIPTION
    "local stand-in for the Lumenrift web service and relays
lumenrift-devstack runs a web service and three relays on 127.0.0.1, with an
admin interface, so that lumenrift-agent can be developed and tested on one
machine without the internet. Only an agent built with development overrides
can use it; players and hosts do not need this package.")

include(CPack)
