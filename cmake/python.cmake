# The Python package: python/ombrix/, its modules __init__.py, _library.py
# and _program.py made from their .in templates (the version, and where the
# library and the programs that came with it lie), the other files copied.
#
# In the build tree (build/python/ombrix) it loads libombrix.so.1 by the usual
# search. Installed, it loads the library installed with it, by a path from
# its own directory: relative when both lie under the prefix, so that the
# prefix may move as a whole, absolute otherwise.
#
# Where it goes is decided at install time, for the prefix actually installed
# to (`cmake --install --prefix P` included), by the target Python chosen at
# configure time (-DPython3_EXECUTABLE=...): the first of its own sysconfig
# schemes' purelib directories for that prefix that it searches (Debian's
# python3: lib/python3/dist-packages under /usr, lib/python3.N/dist-packages
# under /usr/local, the user site under ~/.local). Where it would search none,
# the install says in one line which PYTHONPATH to set.
# OMBRIX_INSTALL_PYTHONDIR, relative to the prefix or absolute, overrides.
find_package(Python3 COMPONENTS Interpreter QUIET)
# STRING, not PATH: CMake would make a relative PATH given with -D absolute.
set(OMBRIX_INSTALL_PYTHONDIR "" CACHE STRING
    "Where the Python package goes, under the prefix or absolute (default: where the target Python looks)")

# Both lists reach the install script below; setup.py takes every .py.in.
set(OMBRIX_PYTHON_FILES __main__.py _kernel.py _types.py py.typed)
set(OMBRIX_PYTHON_TEMPLATES __init__.py _library.py _program.py)
foreach(f ${OMBRIX_PYTHON_FILES})
  configure_file(python/ombrix/${f} ${PROJECT_BINARY_DIR}/python/ombrix/${f} COPYONLY)
endforeach()
set(OMBRIX_PY_LIBRARY None)
if(OMBRIX_BUILD_TOOLS)  # the programs built beside the library
  set(OMBRIX_PY_PROGRAMS "\"${PROJECT_BINARY_DIR}\"")
else()
  set(OMBRIX_PY_PROGRAMS None)
endif()
foreach(f ${OMBRIX_PYTHON_TEMPLATES})
  configure_file(python/ombrix/${f}.in ${PROJECT_BINARY_DIR}/python/ombrix/${f} @ONLY)
endforeach()

if(Python3_FOUND)
  set(OMBRIX_PYTHON_FOR_INSTALL ${Python3_EXECUTABLE})
else()
  set(OMBRIX_PYTHON_FOR_INSTALL "")
endif()
configure_file(cmake/install_python.cmake.in ${PROJECT_BINARY_DIR}/install_python.cmake @ONLY)
