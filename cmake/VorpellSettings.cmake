# The build settings that the program carries: the maker's hosts and repository, the key that
# update signatures are checked against, the scheme the dashboard page is served under. Each is
# defined here and nowhere else; src/support/build_settings.hpp.in turns them into constants.

set(VORPELL_WEB_HOST "vorpell.app" CACHE STRING "The maker's web host (its www. form is trusted too)")
set(VORPELL_CONTENT_HOST "cdn.vorpell.app" CACHE STRING "The maker's content host")
set(VORPELL_CODE_HOST "github.com" CACHE STRING "The code-hosting site")
set(VORPELL_CODE_API_HOST "api.github.com" CACHE STRING "The code-hosting site's API host")
set(VORPELL_CODE_RAW_HOST "raw.githubusercontent.com" CACHE STRING "The code-hosting site's raw-content host")
set(VORPELL_REPO_OWNER "vorpell" CACHE STRING "Owner of the official repository")
set(VORPELL_REPO_NAME "Vorpell" CACHE STRING "Name of the official repository")

# Base64 of the minisign public key file that release signatures are checked against. Its secret
# half is kept outside this repository by whoever signs releases; a build for another signer sets
# its own.
set(VORPELL_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzRBNkZFMzAwQkFDMkU1NgpSV1JXTHF3TE1QNm1OTEVadUowRVY5TW0vZ2owTkJNb0doa0dQSE9Pd2F4MDdsVFJSS2NrazFuRgo="
    CACHE STRING "Base64 of the minisign public key file that verifies update signatures")
string(LENGTH "${VORPELL_UPDATER_PUBKEY}" _vorpell_pubkey_length)
if(NOT _vorpell_pubkey_length EQUAL 152)
  message(FATAL_ERROR "VORPELL_UPDATER_PUBKEY must be the 152-character base64 text of a minisign public key file")
endif()

# Not a cache setting: the page's own addresses, its security policy and the permission table all
# depend on it together.
set(VORPELL_PAGE_SCHEME "vorpell")

# A Windows build and a Linux build of one source tree must trust the same signer: an update signed
# for one would otherwise be refused by the other. Every build folder beside this one (the presets
# put them side by side under build/) records the key it embeds; a sibling for the other system
# with another key stops the configure step.
function(_vorpell_check_sibling_keys)
  set(record "${CMAKE_SYSTEM_NAME}\n${VORPELL_UPDATER_PUBKEY}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/vorpell-updater-key.txt "${record}")
  get_filename_component(builds ${CMAKE_BINARY_DIR} DIRECTORY)
  file(GLOB siblings ${builds}/*/vorpell-updater-key.txt)
  foreach(sibling ${siblings})
    get_filename_component(folder ${sibling} DIRECTORY)
    if(folder STREQUAL CMAKE_BINARY_DIR OR NOT EXISTS ${folder}/CMakeCache.txt)
      continue()
    endif()
    file(STRINGS ${sibling} lines)
    list(GET lines 0 system)
    list(GET lines 1 key)
    if(NOT system STREQUAL CMAKE_SYSTEM_NAME AND NOT key STREQUAL VORPELL_UPDATER_PUBKEY)
      message(FATAL_ERROR
        "the ${system} build in ${folder} embeds another updater key than this ${CMAKE_SYSTEM_NAME} "
        "build: set VORPELL_UPDATER_PUBKEY to the same value in both")
    endif()
  endforeach()
endfunction()
_vorpell_check_sibling_keys()

# The application configuration document, with the settings above filled in; the program carries
# it whole (app/app_config_document.hpp), and the build reads its names. Its version is the
# project's: the top-level CMakeLists.txt reads it from this document before project().
set(_vorpell_config_document ${PROJECT_SOURCE_DIR}/config/vorpell.conf.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vorpell_config_document})
file(READ ${_vorpell_config_document} _vorpell_document_template)
string(CONFIGURE "${_vorpell_document_template}" VORPELL_APP_CONFIG_DOCUMENT @ONLY)
string(JSON VORPELL_APP_IDENTIFIER GET "${VORPELL_APP_CONFIG_DOCUMENT}" identifier)
string(JSON VORPELL_PRODUCT_NAME GET "${VORPELL_APP_CONFIG_DOCUMENT}" productName)
set(VORPELL_APP_VERSION "${PROJECT_VERSION}")

# Where the web-view module lies: this folder under the install prefix (and under the build
# folder), found from the program in bin/.
set(VORPELL_WEB_VIEW_MODULE_DIR "lib/vorpell")
set(VORPELL_WEB_VIEW_MODULE_NAME "vorpell-web-view.so")

set(_vorpell_generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/support/build_settings.hpp.in
               ${_vorpell_generated}/support/build_settings.hpp @ONLY)
add_library(vorpell_build_settings INTERFACE)
target_include_directories(vorpell_build_settings INTERFACE ${_vorpell_generated})
