// The address sanitizer's options for a program that loads Mesa's software
// driver with the leak check on (the GL pixel tests, the windows smoke
// program); ASAN_OPTIONS given at the start are added to them.
//
// intercept_tls_get_addr=0: g++ 12's sanitizer runtime takes a thread's
// block of a loaded library's thread-local data (LLVM's, under the driver)
// that lies 16 bytes past a page boundary for one with a header of glibc
// before 2.25, whose two words before it it reads as the block's place and
// size. A block lands there by chance (about one in 256), and the leak
// check's tracer, scanning the range it read, dies at exit with "Tracer
// caught signal 11" after every test passed. Off, the blocks are not kept
// as ranges of their own; they are still scanned as the heap blocks they are,
// reached from the thread's own data.
// (A function of C linkage is the one global function of its name, whatever
// namespace declares it.)
namespace QH_TEST_FILE {
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
}  // namespace QH_TEST_FILE
