// The harness's entry for a program with a constant table of cases.
//
// Reads the command line and environment of the process, selects, orders and runs the cases,
// and reports. Returns 0 when every selected case passed or was ignored; every other outcome
// (a refused command line, a failed case, an input/output error) ends the process itself with
// status 101, and help or a listing ends it with status 0.
#pragma once

#include "harness/test_case.h"

namespace harness {

int test_main(int argc, char** argv, CaseTable table);

}  // namespace harness
