# Paths of the build machine as the built programs open them, ready to become C string literals.
# A native build opens them as they are. A cross build for Windows runs under wine, where the
# Linux file system is drive Z: and the separator is a backslash (doubled for the literal).

function(hook_chain_native_path out path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    string(REPLACE "/" "\\\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The executable of `target` (built here or imported).
function(hook_chain_program_path out target)
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    get_target_property(location ${target} IMPORTED_LOCATION)
  elseif(WIN32 AND CMAKE_CROSSCOMPILING)
    get_target_property(directory ${target} BINARY_DIR)
    set(location ${directory}/${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(location "$<TARGET_FILE:${target}>")
  endif()
  hook_chain_native_path(location "${location}")
  set(${out} "${location}" PARENT_SCOPE)
endfunction()

# Compiles `source` into `target` alone with the definitions that follow (NAME="path" ...).
# Paths of the build given this way reach one small object only: the target's other objects hold
# nothing of the checkout's folder, so that the compiler cache shares them between checkouts.
function(hook_chain_add_paths_source target source)
  get_filename_component(stem ${source} NAME_WE)
  set(object_library ${target}_${stem})
  add_library(${object_library} OBJECT ${source})
  target_include_directories(${object_library} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${object_library} PRIVATE ${ARGN})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${object_library}>)
endfunction()
