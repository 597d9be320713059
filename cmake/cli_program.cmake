# A program built against one CLI: hook_chain, hook_soak and their copies for the self-tests.
# Needs cmake/native_path.cmake.

# Builds `name` from SOURCES, linked with LIBRARIES, to run the executable of `cli_target` (built
# here or imported). The CLI's absolute path reaches the program only as a compile definition of
# driver/cli_path.cpp, compiled into this program alone, so a second copy of a program against
# another CLI costs one small object and a link.
function(hook_chain_add_cli_program name cli_target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "hook_chain_add_cli_program(${name}): needs SOURCES; "
                        "unexpected: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  hook_chain_program_path(cli_path ${cli_target})
  hook_chain_add_paths_source(${name} ${PROJECT_SOURCE_DIR}/driver/cli_path.cpp
                              HOOK_CHAIN_CLI_PATH="${cli_path}")
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  add_dependencies(${name} ${cli_target})
endfunction()
