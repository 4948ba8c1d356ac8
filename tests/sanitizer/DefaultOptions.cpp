// Sanitizer defaults of the test executables. The sanitizer runtimes read these at start-up,
// before main; options given in the environment still win. Built into every test executable
// (this file, or DefaultOptionsGl.cpp for the suites that create GL contexts).
// Exported so that the runtime library finds it in the executable.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "abort_on_error=0:detect_stack_use_after_return=0";
}
