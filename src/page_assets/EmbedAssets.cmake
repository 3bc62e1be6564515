# vorpell_embed_assets(<target> <page folder> [FUNCTION <name>] [DEPENDS <files or targets...>])
#
# Compiles the built page in <page folder> into <target> as an asset table, returned by the
# generated function <name>() (default: embedded_asset_table) declared in "<name>.hpp". The table
# is rebuilt whenever a file of the folder (as found at configure time) or a DEPENDS item changes;
# a page build step that produces the folder belongs in DEPENDS.
function(vorpell_embed_assets target folder)
  cmake_parse_arguments(ARG "" "FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION embedded_asset_table)
  endif()
  get_filename_component(folder ${folder} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets)
  set(cpp ${out_dir}/${ARG_FUNCTION}.cpp)
  set(hpp ${out_dir}/${ARG_FUNCTION}.hpp)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${folder}/*)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${cpp} ${hpp}
    COMMAND vorpell_embed_assets_tool ${folder} ${cpp} ${hpp} ${ARG_FUNCTION}
    DEPENDS vorpell_embed_assets_tool ${page_files} ${ARG_DEPENDS}
    COMMENT "Embedding the page in ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
  target_include_directories(${target} PRIVATE ${out_dir})
  target_link_libraries(${target} PRIVATE vorpell_page_assets)
endfunction()
