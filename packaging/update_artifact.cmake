# Run by CPack once it has made the packages: writes the update artifact again, from the same
# staged tree, in a form that does not depend on who packs it or where. CPack's own archive lists
# the files in the order the file system returns them and gives them the packer's user and group;
# here they go in name order, owned by root, at the time of SOURCE_DATE_EPOCH (which
# cpack_generators.cmake has set), and gzip records no time either.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(tar_program tar REQUIRED)
find_program(gzip_program gzip REQUIRED)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(artifact IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${tar_program}" --create --format=gnu --sort=name --owner=0 --group=0
            --numeric-owner "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
            --directory "${CPACK_TEMPORARY_DIRECTORY}" --file - -- ${entries}
    COMMAND "${gzip_program}" -9n
    OUTPUT_FILE "${artifact}.sorted"
    RESULT_VARIABLE results)
  if(NOT results MATCHES "^0(;0)*$")
    message(FATAL_ERROR "cannot write ${artifact} again in name order: ${results}")
  endif()
  file(RENAME "${artifact}.sorted" "${artifact}")
endforeach()
