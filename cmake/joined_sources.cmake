# Compiles a test program's sources a few at a time, each group as one source that includes its
# members, when HOOK_CHAIN_JOIN_TEST_SOURCES is on (the presets of scripts/test turn it on).
#
# Why: a test source spends most of its compile time on what every test source shares: parsing
# GoogleTest, nlohmann/json and the standard library, and generating their templates' code again.
# Measured on two processors, from an empty compiler cache: the plain build's compiles took 538
# processor-seconds one source at a time, 237 with their sources grouped. A change to one source
# recompiles its group, which is why a build by hand keeps one object per source.
#
# CMake's own unity build names each member by its absolute path, which differs between checkouts,
# so that the compiler cache would never share a group between clones; here the members are named
# relative to the project root (every target includes from there), and a failure's source
# location stays the project-relative path of the member.
#
# usage: hook_chain_joined_sources(VARIABLE TARGET SOURCE...) sets VARIABLE to the sources to build
# TARGET from: the groups, and the members marked as compiled through them.
option(HOOK_CHAIN_JOIN_TEST_SOURCES "Compile each test program's sources in groups" OFF)

# Enough members to share the headers' cost, few enough groups to keep two processors busy on the
# largest test program.
set(hook_chain_join_group_size 6)

function(hook_chain_joined_sources variable target)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(NOT HOOK_CHAIN_JOIN_TEST_SOURCES OR count LESS 2)
    set(${variable} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(groups)
  set(group 0)
  set(in_group 0)
  set(content "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH member "${PROJECT_SOURCE_DIR}" "${path}")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
    string(APPEND content "#include \"${member}\"\n")
    math(EXPR in_group "${in_group} + 1")
    if(in_group EQUAL hook_chain_join_group_size)
      hook_chain_write_group(file ${target} ${group} "${content}")
      list(APPEND groups "${file}")
      math(EXPR group "${group} + 1")
      set(in_group 0)
      set(content "")
    endif()
  endforeach()
  if(in_group GREATER 0)
    hook_chain_write_group(file ${target} ${group} "${content}")
    list(APPEND groups "${file}")
  endif()
  set(${variable} ${groups} ${sources} PARENT_SCOPE)
endfunction()

function(hook_chain_write_group variable target group content)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_joined/group_${group}.cpp")
  # Rewritten only when its members change, so that a new configure recompiles nothing.
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
  set(${variable} "${file}" PARENT_SCOPE)
endfunction()
