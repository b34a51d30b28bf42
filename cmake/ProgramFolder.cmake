# Lays out a complete program folder in DIR: the text files of data/bin are
# written as the program reads them (GBK, CR LF) by the data tool, the skins
# are copied, and the patch folder is created.
#
# The same files are also laid out in ${CMAKE_BINARY_DIR}/shipped, which
# nothing runs from, and the install takes them from there: a program started
# from DIR rewrites its settings and adds files to DIR/bin (the unpacked or
# downloaded game table), and none of that belongs in a package.
function(kestrow_lay_out_program_folder dir)
  add_executable(kestrow_datatool ${CMAKE_SOURCE_DIR}/tools/datatool.cpp)
  target_link_libraries(kestrow_datatool PRIVATE kestrow_core)

  set(shipped ${CMAKE_BINARY_DIR}/shipped)
  file(GLOB text_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/bin/*)
  file(GLOB skins CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/skin/*)
  set(outputs)
  foreach(root IN ITEMS ${dir} ${shipped})
    set(bin_files)
    set(skin_files)
    foreach(src IN LISTS text_files)
      get_filename_component(name ${src} NAME)
      if(name STREQUAL "xzb.txt")
        # The demo game table ships only inside its encrypted archive.
        set(out ${root}/bin/xzb.zip)
        add_custom_command(OUTPUT ${out}
          COMMAND kestrow_datatool table-zip ${src} ${out}
          DEPENDS ${src} kestrow_datatool VERBATIM)
      else()
        set(out ${root}/bin/${name})
        add_custom_command(OUTPUT ${out}
          COMMAND kestrow_datatool gbk ${src} ${out}
          DEPENDS ${src} kestrow_datatool VERBATIM)
      endif()
      list(APPEND bin_files ${out})
    endforeach()

    foreach(src IN LISTS skins)
      get_filename_component(name ${src} NAME)
      set(out ${root}/skin/${name})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
        DEPENDS ${src} VERBATIM)
      list(APPEND skin_files ${out})
    endforeach()
    list(APPEND outputs ${bin_files} ${skin_files})
    if(root STREQUAL "${shipped}")
      set(shipped_bin ${bin_files})
      set(shipped_skin ${skin_files})
    endif()
  endforeach()

  file(MAKE_DIRECTORY ${dir}/游戏补丁)
  add_custom_target(kestrow_program_folder ALL DEPENDS ${outputs})
  add_dependencies(kestrow kestrow_program_folder)

  # The program folder's place in an install: lib/kestrow under the prefix
  # on Linux, the top of the portable folder on Windows.
  if(WIN32)
    set(top .)
  else()
    set(top lib/kestrow)
  endif()
  install(FILES ${shipped_bin} DESTINATION ${top}/bin)
  install(FILES ${shipped_skin} DESTINATION ${top}/skin)
  install(DIRECTORY DESTINATION ${top}/游戏补丁)
endfunction()
