// The address sanitizer's options for a program that loads Mesa's software
// driver with the leak check on (the GL pixel tests, the windows smoke
// program); ASAN_OPTIONS given at the start are added to them.
//
// intercept_tls_get_addr=0: g++ 12's sanitizer runtime records each block of
// thread-local data that a loaded library (LLVM, under the driver) gets, for
// the leak check to scan. A block that lies 16 bytes past a page boundary it
// takes for one with the header glibc 2.19 to 2.24 put before such blocks,
// and the two words before it, which are no such header, for the block's
// place and size. A block lands there by chance (about one in 256), and the
// leak check's tracer, scanning the range it read, dies at exit ("Tracer
// caught signal 11") after every test passed. Off, nothing is recorded: the
// blocks are still scanned as the heap blocks they are, reached from each
// thread's own data, so nothing they hold is taken for a leak.
//
// (A function of C linkage is the one global function of its name, whatever
// namespace declares it.)
namespace QH_TEST_FILE {
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
}  // namespace QH_TEST_FILE
