# hook_chain and hook_soak as libraries, everything but the CLI's path: a copy of either program
# for another CLI is one of them linked with driver/cli_path.cpp (or driver/installed_cli_path.cpp)
# compiled for that CLI. hook_chain_add_tests (cmake/hook_chain_add_tests.cmake) and the installed
# programs (packaging/) are made so; the programs of tests/ and soak/ and their self-tests are
# built as they always were.
#
# The sources are read off the programs' own targets, so that a source moved in tests/ or soak/
# moves here too. Included after both folders.

# The sources of `target` that are files (its CLI path's object left out), as absolute paths.
function(hook_chain_program_sources out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(directory ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${directory}/${source}")
    endif()
    list(APPEND files "${source}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library of the program `target`'s own sources (main() among them), linking what it links.
function(hook_chain_program_library name target)
  hook_chain_program_sources(sources ${target})
  get_target_property(libraries ${target} LINK_LIBRARIES)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${libraries})
endfunction()

hook_chain_program_library(hook_chain_cases hook_chain)
hook_chain_program_library(hook_soak_main hook_soak)
add_library(hook_chain::cases ALIAS hook_chain_cases)
add_library(hook_chain::soak_main ALIAS hook_soak_main)
add_executable(hook_chain::vorn ALIAS vorn)
