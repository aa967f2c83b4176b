# ombrix_cflags(<var> [LANGUAGE C|CXX] [DUMPS file...])
#
# Sets <var> to the flags `ombrix --cflags` gives for the compiler CMake uses
# for LANGUAGE (C where none is given), as a list for target_compile_options:
# for this machine, or with DUMPS the flags every processor of every dump runs
# (`ombrix-replay --cflags COMPILER --common --all DUMP...`; a relative name is
# taken from the current source directory, and a dump that changes configures
# the project again). The compiler is named by CMake's id and version for the
# language (GNU 12.2.0 is gcc-12, Clang 22.1.8 clang-22); any other compiler
# is a configure error that names it. The program is OMBRIX_PROGRAM where the
# cache sets it, else the ombrix of the installed package, else the one on
# PATH; ombrix-replay is taken from beside it.
include_guard(GLOBAL)

function(ombrix_cflags var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LANGUAGE" "DUMPS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ombrix_cflags: unexpected arguments: ${arg_UNPARSED_ARGUMENTS} "
                        "(ombrix_cflags(<var> [LANGUAGE C|CXX] [DUMPS file...]))")
  endif()
  if(NOT arg_LANGUAGE)
    set(arg_LANGUAGE C)
  endif()
  if(NOT arg_LANGUAGE MATCHES "^(C|CXX)$")
    message(FATAL_ERROR "ombrix_cflags: LANGUAGE is C or CXX, not '${arg_LANGUAGE}'")
  endif()
  set(lang ${arg_LANGUAGE})
  set(id "${CMAKE_${lang}_COMPILER_ID}")
  set(version "${CMAKE_${lang}_COMPILER_VERSION}")
  if(NOT id)
    message(FATAL_ERROR "ombrix_cflags: ${lang} is not a language of this project (project(... LANGUAGES ${lang}))")
  endif()
  string(REGEX MATCH "^[0-9]+" major "${version}")
  # CMake's ids: GNU for GCC, Clang for LLVM's own clang; Apple's clang
  # (AppleClang) and Intel's (IntelLLVM) number their releases their own way.
  if(id STREQUAL "GNU" AND major)
    set(compiler gcc-${major})
  elseif(id STREQUAL "Clang" AND major)
    set(compiler clang-${major})
  else()
    message(FATAL_ERROR "ombrix_cflags: ombrix --cflags speaks for GCC and clang, not the ${lang} compiler "
                        "${CMAKE_${lang}_COMPILER} (${id} ${version})")
  endif()

  get_property(hints GLOBAL PROPERTY OMBRIX_PROGRAM_HINTS)
  find_program(OMBRIX_PROGRAM ombrix HINTS ${hints} DOC "The ombrix program ombrix_cflags() asks")
  if(NOT OMBRIX_PROGRAM)
    message(FATAL_ERROR "ombrix_cflags: no ombrix program found (install ombrix's tools, or set OMBRIX_PROGRAM)")
  endif()
  if(arg_DUMPS)
    get_filename_component(dir "${OMBRIX_PROGRAM}" DIRECTORY)
    set(dumps "")
    foreach(dump IN LISTS arg_DUMPS)
      get_filename_component(dump "${dump}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND dumps "${dump}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dumps})
    set(command "${dir}/ombrix-replay" --cflags ${compiler} --common --all ${dumps})
  else()
    set(command "${OMBRIX_PROGRAM}" --cflags ${compiler})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    list(JOIN command " " shown)
    message(FATAL_ERROR "ombrix_cflags: ${shown} failed (${status}): ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${out}")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()
