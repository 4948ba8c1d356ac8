// Fontconfig loads its configuration and font caches once and keeps them for the life of the
// process (the text layer never tears them down, so applications that use fontconfig themselves
// are not disturbed). LeakSanitizer reports them at exit; they are not leaks of the kit's.
// The HEVC encoder libheif writes test pictures with keeps a block of its own to the end of the
// process as well.
// Built into every test executable.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265.so\n"; }
