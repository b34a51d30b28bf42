# Lays out a complete program folder in DIR: the text files of data/bin are
# written as the program reads them (GBK, CR LF) by the data tool, the skins
# are copied, and the patch folder is created.
function(kestrow_lay_out_program_folder dir)
  add_executable(kestrow_datatool ${CMAKE_SOURCE_DIR}/tools/datatool.cpp)
  target_link_libraries(kestrow_datatool PRIVATE kestrow_core)

  file(GLOB text_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/bin/*)
  set(outputs)
  foreach(src IN LISTS text_files)
    get_filename_component(name ${src} NAME)
    if(name STREQUAL "xzb.txt")
      # The demo game table ships only inside its encrypted archive.
      set(out ${dir}/bin/xzb.zip)
      add_custom_command(OUTPUT ${out}
        COMMAND kestrow_datatool table-zip ${src} ${out}
        DEPENDS ${src} kestrow_datatool VERBATIM)
    else()
      set(out ${dir}/bin/${name})
      add_custom_command(OUTPUT ${out}
        COMMAND kestrow_datatool gbk ${src} ${out}
        DEPENDS ${src} kestrow_datatool VERBATIM)
    endif()
    list(APPEND outputs ${out})
  endforeach()

  file(GLOB skins CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/skin/*)
  foreach(src IN LISTS skins)
    get_filename_component(name ${src} NAME)
    set(out ${dir}/skin/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
      DEPENDS ${src} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()

  file(MAKE_DIRECTORY ${dir}/游戏补丁)
  add_custom_target(kestrow_program_folder ALL DEPENDS ${outputs})
  add_dependencies(kestrow kestrow_program_folder)

  install(DIRECTORY ${dir}/bin ${dir}/skin DESTINATION lib/kestrow)
  install(DIRECTORY DESTINATION lib/kestrow/游戏补丁)
endfunction()
