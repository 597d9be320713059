// Paths of this build that the test targets are given: the built programs they run and the
// sources they read, as UTF-8 text in the form the programs open them (drive Z: under wine).
//
// A target names the paths it uses in add_selftest's PATHS, and build_paths.cpp, compiled into
// that target alone with them, defines those constants; a target that uses one it was not given
// fails to link. The constants are constant-initialized, so they are ready for any static
// initializer. Keeping the paths out of every other object lets the compiler cache share those
// objects between checkouts in other folders.
#pragma once

namespace selftest::build_paths {

// The program against the reference vorn, its copy against fake_vorn, its copy whose CLI path
// names nothing, fake_vorn itself, and the program's source file.
extern const char* const hook_chain_program;
extern const char* const hook_chain_fake_program;
extern const char* const hook_chain_missing_cli_program;
extern const char* const fake_vorn;
extern const char* const hook_chain_source;

// The built vorn and its build with pauses.
extern const char* const vorn;
extern const char* const vorn_with_pauses;

// hook_soak against the reference vorn, and its copy against faulty_vorn.
extern const char* const hook_soak_program;
extern const char* const hook_soak_faulty_program;

// The README, whose list of hook_soak's promises must be the table's.
extern const char* const readme;

// The program of the run loop's interrupt tests, and the schema every junit report must satisfy.
extern const char* const interrupted_program;
extern const char* const junit_schema;

}  // namespace selftest::build_paths
