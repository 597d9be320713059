# hook_chain_add_tests(CLI <target or absolute path> [PREFIX <name>] [SOAK_SECONDS <n>]
#                      [SOAK_ARGS <args>...])
#
# In a CLI author's own CMake project, whichever way hook_chain came in (add_subdirectory,
# FetchContent_MakeAvailable, or find_package(hook_chain) from an install): builds a hook_chain
# for that CLI and adds to the project's CTest one test per case, <PREFIX>.<case> (the program run
# with `<case> --exact`; a failing one prints the case's failure report), and one run of hook_soak,
# <PREFIX>.hook_soak (`--cli CLI --duration SOAK_SECONDS`, its JSON report and its JUnit file
# written in the build folder, <PREFIX>.hook_soak.json and <PREFIX>.hook_soak.xml, then SOAK_ARGS). PREFIX is hook_chain by default, SOAK_SECONDS 10. A CLI given as a target is
# built before the tests, and its path is taken with a generator expression; an absolute path is
# taken as it is (the CLI need not exist when the project is configured).
#
# In a build of this project itself or of a project that brought it in, the program's pieces are
# targets of that build (hook_chain::cases, hook_chain::soak_main, cmake/program_libraries.cmake);
# from an install, hook_chainConfig.cmake imports them, and hook_soak is the installed one.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/native_path.cmake)

function(hook_chain_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "CLI;PREFIX;SOAK_SECONDS" "SOAK_ARGS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_CLI)
    message(FATAL_ERROR "hook_chain_add_tests: needs CLI <target or absolute path>; "
                        "unexpected: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(prefix hook_chain)
  if(DEFINED arg_PREFIX)
    set(prefix "${arg_PREFIX}")
  endif()
  if(NOT prefix MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "hook_chain_add_tests: PREFIX `${prefix}` should be letters, digits and . _ + -")
  endif()
  set(seconds 10)
  if(DEFINED arg_SOAK_SECONDS)
    set(seconds "${arg_SOAK_SECONDS}")
  endif()
  if(NOT seconds MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "hook_chain_add_tests: SOAK_SECONDS `${seconds}` should be a whole number "
                        "of seconds, 1 or more")
  endif()
  string(MAKE_C_IDENTIFIER "${prefix}" stem)

  # The CLI as a target: the author's own, or an imported one for a path.
  if(TARGET "${arg_CLI}")
    set(cli_target "${arg_CLI}")
  elseif(IS_ABSOLUTE "${arg_CLI}")
    set(cli_target ${stem}_checked_cli)
    add_executable(${cli_target} IMPORTED)
    set_target_properties(${cli_target} PROPERTIES IMPORTED_LOCATION "${arg_CLI}")
  else()
    message(FATAL_ERROR "hook_chain_add_tests: CLI `${arg_CLI}` is neither a target nor an "
                        "absolute path")
  endif()
  get_target_property(cli_imported ${cli_target} IMPORTED)
  hook_chain_program_path(cli_path ${cli_target})

  get_property(program_sources GLOBAL PROPERTY HOOK_CHAIN_PROGRAM_SOURCES)
  # A copy of a program for this CLI: driver/cli_path.cpp compiled with the CLI's path, linked with
  # the program's library.
  function(hook_chain_add_tests_program name library)
    add_executable(${name} ${program_sources}/driver/cli_path.cpp)
    target_include_directories(${name} PRIVATE ${program_sources})
    target_compile_definitions(${name} PRIVATE HOOK_CHAIN_CLI_PATH="${cli_path}")
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_link_libraries(${name} PRIVATE ${library})
    if(NOT cli_imported)
      add_dependencies(${name} ${cli_target})
    endif()
  endfunction()

  set(program ${stem}_hook_chain)
  hook_chain_add_tests_program(${program} hook_chain::cases)
  if(TARGET hook_chain::soak_main)
    set(soak ${stem}_hook_soak)
    hook_chain_add_tests_program(${soak} hook_chain::soak_main)
    set(soak_command ${soak})
  else()
    set(soak_command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:hook_chain::hook_soak>)
  endif()

  foreach(case IN ITEMS full_hook_chain_deliver_check_idle hook_check_clears_idle_ready
                        hook_check_drains_pending_message hook_check_no_messages_returns_empty
                        hook_idle_leaves_messages_for_poll hook_idle_sets_idle_ready
                        session_cache_populated_on_lookup)
    add_test(NAME ${prefix}.${case} COMMAND ${program} ${case} --exact)
    set_tests_properties(${prefix}.${case} PROPERTIES LABELS hook_chain TIMEOUT 120)
  endforeach()
  hook_chain_native_path(report "${CMAKE_CURRENT_BINARY_DIR}/${prefix}.hook_soak.json")
  hook_chain_native_path(junit "${CMAKE_CURRENT_BINARY_DIR}/${prefix}.hook_soak.xml")
  add_test(NAME ${prefix}.hook_soak
           COMMAND ${soak_command} --cli "${cli_path}" --duration ${seconds} --report "${report}"
                   --junit "${junit}" ${arg_SOAK_ARGS})
  # The duration, then the time a broken promise's replays and shrinking may take.
  math(EXPR timeout "${seconds} * 2 + 600")
  set_tests_properties(${prefix}.hook_soak PROPERTIES LABELS hook_chain TIMEOUT ${timeout})
endfunction()
