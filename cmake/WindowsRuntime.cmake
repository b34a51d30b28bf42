# The DLLs a Windows build's programs load, copied beside them: the GCC
# runtimes of the -posix compilers and winpthread, zlib (all found where the
# compiler finds its libraries), and the cross-built libarchive (in the bin
# folder beside the lib folder of its import library).
function(kestrow_copy_windows_runtime dir)
  set(dlls)
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND dlls ${found})
  endforeach()
  get_filename_component(libdir ${LibArchive_LIBRARY} DIRECTORY)
  list(APPEND dlls ${libdir}/../bin/libarchive.dll)
  set(outputs)
  foreach(dll IN LISTS dlls)
    if(NOT IS_ABSOLUTE ${dll} OR NOT EXISTS ${dll})
      message(FATAL_ERROR "Windows runtime DLL not found: ${dll}")
    endif()
    get_filename_component(name ${dll} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${dll} ${dir}/${name} DEPENDS ${dll} VERBATIM)
    list(APPEND outputs ${dir}/${name})
  endforeach()
  add_custom_target(kestrow_windows_runtime ALL DEPENDS ${outputs})
  add_dependencies(kestrow kestrow_windows_runtime)
endfunction()
