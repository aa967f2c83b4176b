# The Python module: python/ombrix.py.in with the version filled in, once for
# the build tree (build/python, it loads libombrix.so.1 by the usual search)
# and once for installing (it loads the library installed beside it, by a path
# relative to itself, so the prefix may move as a whole).
#
# Where it installs, under the prefix, unless OMBRIX_INSTALL_PYTHONDIR says:
#   /usr on Debian         lib/python3/dist-packages (Debian's python3 searches it)
#   /usr/local on Debian   lib/python3.N/dist-packages (likewise)
#   anywhere else          lib/python3.N/site-packages (put it on PYTHONPATH)
# with N the version of the target Python, found at configure time.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_FOUND)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c [=[
import os, sys, sysconfig
prefix = sys.argv[1]
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    path = sysconfig.get_path("purelib", "deb_system", vars={"base": "/usr", "platbase": "/usr"})
elif prefix == "/usr/local" and "posix_local" in schemes:
    path = sysconfig.get_path("purelib", "posix_local", vars={"base": "/usr", "platbase": "/usr"})
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
print(os.path.relpath(path, prefix))
]=] ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(python_dir lib/python3/dist-packages)
endif()
# STRING, not PATH: CMake would make a relative PATH given with -D absolute.
set(OMBRIX_INSTALL_PYTHONDIR ${python_dir} CACHE STRING "Where the Python module goes, under the prefix")

set(OMBRIX_PY_LIBRARY None)
configure_file(python/ombrix.py.in ${PROJECT_BINARY_DIR}/python/ombrix.py @ONLY)
file(RELATIVE_PATH python_to_lib /prefix/${OMBRIX_INSTALL_PYTHONDIR} /prefix/${CMAKE_INSTALL_LIBDIR}/libombrix.so.${PROJECT_VERSION_MAJOR})
set(OMBRIX_PY_LIBRARY "\"${python_to_lib}\"")
configure_file(python/ombrix.py.in ${PROJECT_BINARY_DIR}/python-install/ombrix.py @ONLY)
