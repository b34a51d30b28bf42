# The DLLs a Windows build's programs load, copied beside them: the GCC
# runtimes of the -posix compilers, zlib, and the cross-built libarchive.
function(kestrow_copy_windows_runtime dir)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(KESTROW_WINPTHREAD_DLL libwinpthread-1.dll PATH_SUFFIXES lib bin REQUIRED)
  find_file(KESTROW_ZLIB_DLL zlib1.dll PATH_SUFFIXES lib bin REQUIRED)
  find_file(KESTROW_LIBARCHIVE_DLL libarchive.dll PATH_SUFFIXES bin lib REQUIRED)
  set(dlls ${stdcxx} ${libgcc} ${KESTROW_WINPTHREAD_DLL} ${KESTROW_ZLIB_DLL}
      ${KESTROW_LIBARCHIVE_DLL})
  set(outputs)
  foreach(dll IN LISTS dlls)
    if(NOT EXISTS ${dll})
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
