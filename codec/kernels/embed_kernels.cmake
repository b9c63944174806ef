# morvane_embed_kernels(<target>): compiles every codec/kernels/*.glsl into <target> as a string
# constant morvane::codec::kernels::<camelCase file name>Source, declared in kernel_sources.h.
function(morvane_embed_kernels target)
  file(GLOB kernels CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/*.glsl)
  foreach(kernel IN LISTS kernels)
    get_filename_component(stem "${kernel}" NAME_WE)
    string(REGEX MATCHALL "[^_]+" parts "${stem}")
    set(name "")
    foreach(part IN LISTS parts)
      if(name STREQUAL "")
        set(name "${part}")
      else()
        string(SUBSTRING "${part}" 0 1 first)
        string(SUBSTRING "${part}" 1 -1 rest)
        string(TOUPPER "${first}" first)
        string(APPEND name "${first}${rest}")
      endif()
    endforeach()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/kernels/${stem}_source.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${kernel} -DOUTPUT=${output} -DNAME=${name}Source
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_kernel.cmake
      DEPENDS ${kernel} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_kernel.cmake
      COMMENT "Embedding kernel ${stem}.glsl")
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
