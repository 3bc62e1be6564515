# fmt for the Windows cross-build. Only the host's build of the library is packaged, but fmt also
# works header-only, and its headers are the same for every target: use them that way. They are
# reached through a folder of their own, so that no other host header can leak into the build.
find_path(VORPELL_HOST_FMT_INCLUDE_DIR fmt/format.h
  PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VORPELL_HOST_FMT_INCLUDE_DIR)
  set(fmt_FOUND FALSE)
  set(fmt_NOT_FOUND_MESSAGE "the fmt headers (libfmt-dev) are missing")
  return()
endif()

set(_vorpell_fmt_dir ${CMAKE_BINARY_DIR}/host-fmt)
if(NOT EXISTS ${_vorpell_fmt_dir}/fmt)
  file(MAKE_DIRECTORY ${_vorpell_fmt_dir})
  file(CREATE_LINK ${VORPELL_HOST_FMT_INCLUDE_DIR}/fmt ${_vorpell_fmt_dir}/fmt SYMBOLIC)
endif()

if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_vorpell_fmt_dir}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
set(fmt_FOUND TRUE)
