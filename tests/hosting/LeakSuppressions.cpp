// JUCE's bundled LV2 library (lilv) drops its plug-in class list each time a format searches its
// folders again after loading them once; the leak-checking builds of these tests ignore it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_\n";
}
