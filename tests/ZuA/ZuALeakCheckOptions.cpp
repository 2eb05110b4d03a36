// Under LeakSanitizer: its tracer crashes while it walks the threads' dynamic TLS of this
// binary at exit (glibc 2.36 with GCC 12's sanitizer runtime, depending on the binary's layout:
// any added test file can trigger it), so it does not scan TLS here. What glib and the dynamic
// loader keep only in thread-local storage then looks lost: those two are not reported. Every
// other leak of this binary still is.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:_dl_map_object_deps\n"; }
