// Run-time settings of the sanitizers in the fuzz targets, built in so that
// every run, by hand or by scripts/fuzz, gets them.
// - detect_leaks=0: under the user-mode emulation that runs 32-bit programs on
//   some machines the leak check never finishes; the targets check themselves
//   that every page goes back.
// - quarantine_size_mb=16: freed memory waits this long before reuse instead
//   of 256 MiB; the compressor's 300 KiB per input would otherwise fill the
//   32-bit address space within a few hundred inputs.

extern "C" {

const char* __asan_default_options();
const char* __ubsan_default_options();

const char* __asan_default_options() { return "detect_leaks=0:quarantine_size_mb=16"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}
