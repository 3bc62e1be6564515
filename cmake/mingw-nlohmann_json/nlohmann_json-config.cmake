# nlohmann-json for the Windows cross-build. The library is header-only and its headers are the
# same for every target, so the host's package serves: it is reached through a folder of its own,
# so that no other host header can leak into the build.
find_path(VORPELL_HOST_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VORPELL_HOST_NLOHMANN_JSON_INCLUDE_DIR)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "the nlohmann-json headers (nlohmann-json3-dev) are missing")
  return()
endif()

set(_vorpell_json_dir ${CMAKE_BINARY_DIR}/host-nlohmann-json)
if(NOT EXISTS ${_vorpell_json_dir}/nlohmann)
  file(MAKE_DIRECTORY ${_vorpell_json_dir})
  file(CREATE_LINK ${VORPELL_HOST_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${_vorpell_json_dir}/nlohmann
       SYMBOLIC)
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_vorpell_json_dir})
endif()
set(nlohmann_json_VERSION 3)
set(nlohmann_json_FOUND TRUE)
