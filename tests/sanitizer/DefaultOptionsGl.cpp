// Sanitizer defaults of the test executables that create GL contexts: as DefaultOptions.cpp, with
// leak detection off. Mesa keeps allocations until unload, and the leak checker's thread walk at
// exit can crash among the software rasteriser's threads.
// Exported so that the runtime library finds it in the executable.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "abort_on_error=0:detect_stack_use_after_return=0:detect_leaks=0";
}
