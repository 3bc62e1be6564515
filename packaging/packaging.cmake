# Packaging: the Debian package, and the update artifact — the same install tree as a .tar.gz —
# that scripts/release signs and the updater installs over an existing installation.
include(GNUInstallDirs)

# The application's icons, made elsewhere in the tree; a build may point at others.
set(VORPELL_ICON_32 "${PROJECT_SOURCE_DIR}/config/icons/32x32.png"
    CACHE FILEPATH "32 x 32 icon of the desktop entry")
set(VORPELL_ICON_128 "${PROJECT_SOURCE_DIR}/config/icons/128x128.png"
    CACHE FILEPATH "128 x 128 icon of the desktop entry")
set(VORPELL_ICON_128_2X "${PROJECT_SOURCE_DIR}/config/icons/128x128@2x.png"
    CACHE FILEPATH "128 x 128 icon at double scale (256 x 256 pixels)")

if(TARGET vorpell)
  install(TARGETS vorpell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Found from the program's own folder, so the same relative place as in the build tree.
  install(TARGETS vorpell_web_view LIBRARY DESTINATION ${VORPELL_WEB_VIEW_MODULE_DIR})
  # A stripped install also drops the compilers' version notes, which nothing reads at run time.
  set(_vorpell_drop_comments [[
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file "@CMAKE_INSTALL_BINDIR@/$<TARGET_FILE_NAME:vorpell>"
                   "@VORPELL_WEB_VIEW_MODULE_DIR@/$<TARGET_FILE_NAME:vorpell_web_view>")
        execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment
                                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])
  string(CONFIGURE "${_vorpell_drop_comments}" _vorpell_drop_comments @ONLY)
  install(CODE "${_vorpell_drop_comments}")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vorpell.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The copyright and licences, the changelog and the manual page. The last two are compressed
# without a name or time in the gzip header, as Debian's tools do.
find_program(VORPELL_GZIP gzip REQUIRED)
set(_vorpell_docs ${PROJECT_BINARY_DIR}/packaging)
set(_vorpell_compressed_docs)
foreach(doc IN ITEMS changelog vorpell.1)
  add_custom_command(
    OUTPUT ${_vorpell_docs}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${doc} ${_vorpell_docs}/${doc}
    COMMAND ${VORPELL_GZIP} -9nf ${_vorpell_docs}/${doc}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${doc}
    VERBATIM)
  list(APPEND _vorpell_compressed_docs ${_vorpell_docs}/${doc}.gz)
endforeach()
add_custom_target(vorpell_package_docs ALL DEPENDS ${_vorpell_compressed_docs})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_vorpell_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_vorpell_docs}/vorpell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(icon IN ITEMS "VORPELL_ICON_32;32x32" "VORPELL_ICON_128;128x128"
                      "VORPELL_ICON_128_2X;128x128@2")
  list(GET icon 0 variable)
  list(GET icon 1 folder)
  if(EXISTS "${${variable}}")
    install(FILES "${${variable}}"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps RENAME vorpell.png)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME "vorpell")
set(CPACK_PACKAGE_VENDOR "vorpell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard sounds for every key you press")
# Lines of at most 80 characters, as the package's extended description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Vorpell sits in the tray and plays a short sound, cut from the selected sound"
       "pack, for every key press and release anywhere on the X desktop, with any"
       "number of sounds overlapping. Its dashboard picks, previews, downloads and"
       "installs packs, sets the volume and switches opening at login. The program"
       "updates itself from signed releases.")
set(CPACK_PACKAGE_CONTACT "Vorpell maintainers <maintainers@vorpell.app>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
# Found by dpkg-shlibdeps in a script of our own (see there), not CPack's search.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_depends.cmake")

# The update artifact holds the tree relative to the install prefix (bin/..., share/...), so the
# updater can lay it over whatever prefix the program runs from.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VORPELL_UPDATE_ARCH "x86_64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(VORPELL_UPDATE_ARCH "aarch64")
else()
  set(VORPELL_UPDATE_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_VORPELL_UPDATE_ARTIFACT_NAME "vorpell-${PROJECT_VERSION}-linux-${VORPELL_UPDATE_ARCH}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/update_artifact.cmake")

# The time every file of both packages carries: the date of the newest changelog entry, as
# Debian's own builds take it, so that packing the same build again gives the same bytes. A
# SOURCE_DATE_EPOCH in cpack's environment goes before it. The modes of the folders that the
# install makes, and of CPack's own parts of the Debian package, follow the packer's umask;
# scripts/release packs with 022.
find_program(VORPELL_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
execute_process(
  COMMAND ${VORPELL_DPKG_PARSECHANGELOG} -l ${CMAKE_CURRENT_LIST_DIR}/changelog -S Timestamp
  OUTPUT_VARIABLE CPACK_VORPELL_SOURCE_DATE_EPOCH
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT CPACK_VORPELL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog: its newest entry has no date that dpkg-parsechangelog reads")
endif()

include(CPack)
