# Kept apart from tests/CMakeLists.txt so that a self-test can configure a tiny project with it.

# Stops the configuration when `path` cannot be the CLI: not absolute, missing, a directory, or not
# executable (on a Windows host: not an .exe).
function(hook_chain_check_cli path)
  set(problem)
  if(NOT IS_ABSOLUTE "${path}")
    set(problem "is not an absolute path")
  elseif(NOT EXISTS "${path}")
    set(problem "does not exist")
  elseif(IS_DIRECTORY "${path}")
    set(problem "is a directory, not an executable")
  elseif(CMAKE_HOST_WIN32)
    if(NOT path MATCHES "\\.[Ee][Xx][Ee]$")
      set(problem "is not an executable (.exe)")
    endif()
  else()
    execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
    if(not_executable)
      set(problem "is not executable")
    endif()
  endif()
  if(problem)
    message(FATAL_ERROR "HOOK_CHAIN_CLI=${path} ${problem}: give the absolute path of the vorn "
                        "executable to check, or leave HOOK_CHAIN_CLI empty for the vorn built here.")
  endif()
endfunction()
