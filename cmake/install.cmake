# cmake --install, in four components that a packager may split:
#   Runtime      the shared object and its soname link
#   Development  the header, the libombrix.so link, ombrix.pc, the CMake package, ombrix(3)
#   Tools        ombrix, ombrix-replay, ombrix-dump and their manual pages
#   Python       the package (where the target Python looks: cmake/python.cmake)
# The CMake package is relocatable; ombrix.pc is written at install time for
# the prefix installed to, so `cmake --install --prefix P` gives a right file.
include(CMakePackageConfigHelpers)

set(OMBRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ombrix)
set(OMBRIX_INSTALL_SYSTEMDUNITDIR ${CMAKE_INSTALL_DATADIR}/ombrix/systemd
    CACHE STRING "Where the textfile service and timer go, under the prefix or absolute")

# Before each component: the directories it writes into that do not exist
# yet, for the uninstall target (cmake/uninstall.cmake.in).
set(OMBRIX_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${OMBRIX_CMAKE_DIR}
    ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man3
    ${CMAKE_INSTALL_DATADIR}/ombrix/ansible ${CMAKE_INSTALL_DATADIR}/ombrix/prometheus
    ${OMBRIX_INSTALL_SYSTEMDUNITDIR})
list(JOIN OMBRIX_INSTALL_DIRS "]] [[" OMBRIX_INSTALL_DIRS)
set(OMBRIX_INSTALL_DIRS "[[${OMBRIX_INSTALL_DIRS}]]")
configure_file(cmake/install_dirs.cmake.in ${PROJECT_BINARY_DIR}/install_dirs.cmake @ONLY)
foreach(component Runtime Development Tools Python)
  install(CODE "include([[${PROJECT_BINARY_DIR}/install_dirs.cmake]])" COMPONENT ${component})
endforeach()
if(PROJECT_IS_TOP_LEVEL)
  configure_file(cmake/uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/uninstall.cmake
                    COMMENT "Removing what cmake --install put in place" VERBATIM)
endif()

# With a directory given absolute, what the install writes (the tools' run
# path, the CMake package's prefix) names the prefix configured: installing
# with another --prefix would leave files that point at the wrong place, so
# the install says so and stops.
set(absolute_dirs "")
foreach(dir BINDIR LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    list(APPEND absolute_dirs CMAKE_INSTALL_${dir})
  endif()
endforeach()
if(absolute_dirs)
  list(JOIN absolute_dirs ", " absolute_dirs)
  foreach(component Runtime Development Tools)
    install(CODE "
      if(NOT \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL [[${CMAKE_INSTALL_PREFIX}]])
        message(FATAL_ERROR \"ombrix: ${absolute_dirs} absolute: the install names the configured prefix ${CMAKE_INSTALL_PREFIX}; configure with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} rather than install with --prefix\")
      endif()" COMPONENT ${component})
  endforeach()
endif()

install(TARGETS ombrix EXPORT ombrixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A library put in a directory the loader searches (/usr/local/lib) is found
# only once ldconfig has rebuilt its cache. Installing as root without DESTDIR
# there runs it; anyone else is told to.
install(CODE "
  set(libdir [[${CMAKE_INSTALL_LIBDIR}]])
  if(NOT IS_ABSOLUTE \"\${libdir}\")
    set(libdir \"\${CMAKE_INSTALL_PREFIX}/\${libdir}\")
  endif()
  find_program(ldconfig ldconfig PATHS /sbin /usr/sbin)
  set(searched \"\")
  if(ldconfig)
    execute_process(COMMAND \"\${ldconfig}\" -N -v OUTPUT_VARIABLE searched ERROR_QUIET)
  endif()
  string(FIND \"\n\${searched}\" \"\n\${libdir}:\" at)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT at EQUAL -1)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL 0)
      execute_process(COMMAND \"\${ldconfig}\")
      message(STATUS \"ombrix: ran ldconfig, so that the loader finds libombrix.so.1 in \${libdir}\")
    else()
      message(STATUS \"ombrix: run ldconfig as root, so that the loader finds libombrix.so.1 in \${libdir}\")
    endif()
  endif()" COMPONENT Runtime)
if(OMBRIX_BUILD_STATIC)
  # ombrix::ombrix_static beside ombrix::ombrix (the shared one).
  install(TARGETS ombrix_static EXPORT ombrixTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(FILES ${OMBRIX_INCLUDE_DIR}/ombrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(OMBRIX_BUILD_MAN)
  install(FILES ${PROJECT_BINARY_DIR}/man/ombrix.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
endif()

install(EXPORT ombrixTargets NAMESPACE ombrix:: DESTINATION ${OMBRIX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(cmake/ombrixConfig.cmake.in ${PROJECT_BINARY_DIR}/ombrixConfig.cmake
                              INSTALL_DESTINATION ${OMBRIX_CMAKE_DIR} PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrixConfig.cmake ${PROJECT_BINARY_DIR}/ombrixConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ombrixCflags.cmake DESTINATION ${OMBRIX_CMAKE_DIR} COMPONENT Development)

# ombrix.pc: the install-time prefix (without DESTDIR), so that a /usr install
# says nothing but -lombrix once pkg-config drops its system directories.
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(includedir [[${pc_INCLUDEDIR}]])
  set(libdir [[${pc_LIBDIR}]])
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/ombrix.pc.in]] [[${PROJECT_BINARY_DIR}/pc/ombrix.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/pc/ombrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

if(OMBRIX_BUILD_TOOLS)
  # The installed ombrix finds the installed library by its run path: $ORIGIN
  # and the way from the bin directory to the library directory when both are
  # given relative to the prefix (the prefix may then move, or be chosen at
  # install time), the library directory itself when either is absolute; none
  # when the library goes to a directory the loader searches anyway (a /usr
  # install), or when the tools are static. It is linked with that run path
  # (ombrix_cli_installed, in the build tree's for-install/): a run path
  # that CMake rewrites at install is padded with empty entries in the build
  # tree (tools/CMakeLists.txt), and a relink at install is made only by
  # `make install`, never by `cmake --install`. ombrix-replay and ombrix-dump
  # link nothing of the build tree and carry no run path.
  set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  list(FIND system_dirs "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  set(tools_rpath "")
  if(NOT system_libdir EQUAL -1)
  elseif(NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH tools_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set(tools_rpath "$ORIGIN/${tools_to_lib}")
  else()
    set(tools_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  endif()
  if(OMBRIX_STATIC_TOOLS)
    set(tools_rpath "")
  endif()
  add_executable(ombrix_cli_installed)
  foreach(property LINK_LIBRARIES LINK_OPTIONS)
    get_target_property(value ombrix_cli ${property})
    if(value)
      set_target_properties(ombrix_cli_installed PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(ombrix_cli_installed PROPERTIES OUTPUT_NAME ombrix
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/for-install
                        BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${tools_rpath}")
  install(TARGETS ombrix_cli_installed ombrix_replay ombrix_dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT Tools)
  # The fleet's ways in: an Ansible local fact that runs the installed tool,
  # and the node exporter's textfile service and timer. systemd reads units
  # from its own directories only, which a package names (debian/rules gives
  # /lib/systemd/system); elsewhere they wait beside the fact for a copy.
  # Both name the installed ombrix, so they are written when the install
  # runs: with `cmake --install --prefix`, the prefix given there (DESTDIR only
  # stages the files). Each install writes its own copies (installs for two
  # prefixes may run at once) and installs them as install(FILES) would.
  foreach(dir BINDIR DATADIR)
    set(fleet_${dir} "${CMAKE_INSTALL_${dir}}")
    if(NOT IS_ABSOLUTE "${fleet_${dir}}")
      set(fleet_${dir} "\${CMAKE_INSTALL_PREFIX}/${fleet_${dir}}")
    endif()
  endforeach()
  # An absolute unit directory (a package's /lib/systemd/system) is the
  # configured prefix's system's: an install to another prefix puts the units
  # under that prefix instead, never into the running system's directory.
  set(fleet_UNITDIR "${OMBRIX_INSTALL_SYSTEMDUNITDIR}")
  if(NOT IS_ABSOLUTE "${fleet_UNITDIR}")
    set(fleet_UNITDIR "\${CMAKE_INSTALL_PREFIX}/${fleet_UNITDIR}")
  endif()
  install(CODE "
    set(unitdir \"${fleet_UNITDIR}\")
    if(IS_ABSOLUTE [[${OMBRIX_INSTALL_SYSTEMDUNITDIR}]] AND NOT \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL [[${CMAKE_INSTALL_PREFIX}]])
      set(unitdir \"\${CMAKE_INSTALL_PREFIX}\${unitdir}\")
    endif()
    set(OMBRIX_FLEET_TOOL \"${fleet_BINDIR}/ombrix\")
    string(MD5 which \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
    set(copy [[${PROJECT_BINARY_DIR}/fleet/install]])
    string(APPEND copy /\${which})
    configure_file([[${PROJECT_SOURCE_DIR}/fleet/ombrix.fact.in]] \${copy}/ombrix.fact @ONLY)
    configure_file([[${PROJECT_SOURCE_DIR}/fleet/ombrix-textfile.service.in]] \${copy}/ombrix-textfile.service @ONLY)
    file(INSTALL DESTINATION \"${fleet_DATADIR}/ombrix/ansible\" TYPE PROGRAM FILES \${copy}/ombrix.fact)
    file(INSTALL DESTINATION \"\${unitdir}\" TYPE FILE FILES \${copy}/ombrix-textfile.service
         [[${PROJECT_SOURCE_DIR}/fleet/ombrix-textfile.timer]])
  " COMPONENT Tools)
  # Prometheus' recording rules and the stale-report alert, for rule_files:.
  install(FILES ${PROJECT_SOURCE_DIR}/fleet/ombrix.rules.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrix/prometheus COMPONENT Tools)
  if(OMBRIX_BUILD_MAN)
    install(FILES ${PROJECT_BINARY_DIR}/man/ombrix.1 ${PROJECT_BINARY_DIR}/man/ombrix-replay.1
                  ${PROJECT_BINARY_DIR}/man/ombrix-dump.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
  endif()
endif()

if(OMBRIX_BUILD_PYTHON)
  install(SCRIPT ${PROJECT_BINARY_DIR}/install_python.cmake COMPONENT Python)
endif()
