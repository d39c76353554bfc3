// The core library runs for the whole test program (the library's worker pool threads
// register with it): the runtime tests' environment, registered here too.
#include "motion/runtime/tests/corelibrary_test.cpp"
