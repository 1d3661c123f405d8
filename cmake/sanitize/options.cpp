// Run-time settings of the sanitizer build, linked into every program and
// test of that build alone, so that nothing has to be set in the environment.
//
// - detect_leaks=0: the leak check at exit stops the process and walks every
//   thread; under the user-mode emulation that runs 32-bit programs on some
//   machines it never finishes. The programs never free what they obtain by
//   design, so it would find nothing of interest anyway.
// - exitcode=66: the system's own statuses are 0 to 5 and the allocator's is
//   1, the sanitizers' default; a finding must never pass for one of them.
// - abort_on_error=0, print_stacktrace=1: a finding ends the process with
//   that status after a report with its stack on descriptor 2.

extern "C" {

const char* __asan_default_options();
const char* __ubsan_default_options();

const char* __asan_default_options() { return "detect_leaks=0:exitcode=66:abort_on_error=0"; }

const char* __ubsan_default_options() { return "exitcode=66:print_stacktrace=1:halt_on_error=1"; }

}
