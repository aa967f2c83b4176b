# cmake --install: the header, the shared library with its links, the three
# tools, the manual page, the Python module, a CMake package and a pkg-config
# file, all under the GNU directories of the prefix. Every path written into
# an installed file is relative, so an installed tree may move as a whole
# (and `cmake --install --prefix` may differ from the configured prefix).
include(CMakePackageConfigHelpers)

set(OMBRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ombrix)

install(TARGETS ombrix EXPORT ombrixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ombrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The tools find the library of their own tree; in a directory the loader
# searches anyway (a /usr install) they need no run path.
set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(FIND system_dirs "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
if(system_libdir EQUAL -1)
  file(RELATIVE_PATH tools_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(ombrix_cli ombrix_replay ombrix_dump PROPERTIES INSTALL_RPATH "$ORIGIN/${tools_to_lib}")
endif()
install(TARGETS ombrix_cli ombrix_replay ombrix_dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/ombrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT ombrixTargets NAMESPACE ombrix:: DESTINATION ${OMBRIX_CMAKE_DIR})
configure_package_config_file(cmake/ombrixConfig.cmake.in ${PROJECT_BINARY_DIR}/ombrixConfig.cmake
                              INSTALL_DESTINATION ${OMBRIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrixConfig.cmake ${PROJECT_BINARY_DIR}/ombrixConfigVersion.cmake
        DESTINATION ${OMBRIX_CMAKE_DIR})

file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/ombrix.pc.in ${PROJECT_BINARY_DIR}/ombrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ombrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python module, told where the library lies relative to itself.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
                  "import sysconfig; print(sysconfig.get_path('purelib', 'posix_prefix', vars={'base': '', 'platbase': ''}).lstrip('/'))"
                  OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(python_dir ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages)
endif()
set(OMBRIX_INSTALL_PYTHONDIR ${python_dir} CACHE PATH "Where the Python module goes, under the prefix")
file(RELATIVE_PATH python_to_lib ${CMAKE_INSTALL_PREFIX}/${OMBRIX_INSTALL_PYTHONDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libombrix.so.1)
file(READ python/ombrix.py module)
string(REPLACE "_INSTALLED_LIBRARY = None" "_INSTALLED_LIBRARY = \"${python_to_lib}\"" module "${module}")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/ombrix.py CONTENT "${module}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS python/ombrix.py)
install(FILES ${PROJECT_BINARY_DIR}/python/ombrix.py DESTINATION ${OMBRIX_INSTALL_PYTHONDIR})
