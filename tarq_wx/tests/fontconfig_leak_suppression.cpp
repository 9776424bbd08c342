// The sanitizer build's leak checker, in every test program that shows
// windows: text and titles make the toolkit load its fonts, whose caches
// fontconfig keeps to the end of the process without pointers LeakSanitizer
// can follow.  Only that library's allocations are let through.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
