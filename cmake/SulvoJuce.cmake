# JUCE from Debian, compiled once per build tree into sulvo_juce and shared by the tests, the tools
# and both plug-ins. Only the plug-in client (the format wrappers and their utilities) is compiled
# per plug-in: on Linux no other module source reads the per-plug-in JucePlugin_* definitions.
find_package (JUCE 7.0.5 EXACT CONFIG REQUIRED)
include (SulvoPluginClientPatch)
include (SulvoWebViewPatch)
include (SulvoDisplayPatch)
find_package (PkgConfig REQUIRED)

# Debian's JUCE is un-bundled: the codecs and image libraries come from the system.
pkg_check_modules (SULVO_SYSLIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
# JUCE's URL streams reach https only through libcurl on Linux.
pkg_check_modules (SULVO_CURL REQUIRED IMPORTED_TARGET libcurl)
# The editor's web view: JUCE compiles against WebKitGTK's headers; its child process opens the
# unversioned libraries at run time, which only the -dev packages provide.
pkg_check_modules (SULVO_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0 gtk+-x11-3.0)

set (SULVO_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors juce::juce_dsp
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra)

# The JUCE configuration every JUCE compile of the project shares, the plug-in client's included:
# it compiles against the modules in sulvo_juce, so these must agree.
set (SULVO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

add_library (sulvo_juce STATIC)
# JUCE 7.0.5 is written for C++17: its modules keep that standard (and their ccache entries); our
# code, which only includes its headers, is C++20.
set_target_properties (sulvo_juce PROPERTIES CXX_STANDARD 17)
# JUCE's recommended flags stay private: passed on, their -O3 would land after the sanitizer
# build's -O1 in every test and tool compile.
target_link_libraries (sulvo_juce
    PRIVATE ${SULVO_JUCE_MODULES} juce::juce_recommended_config_flags
    PUBLIC PkgConfig::SULVO_SYSLIBS PkgConfig::SULVO_CURL)
# Headers only, and only for the one JUCE file that reads them: JUCE opens GTK and WebKitGTK at run
# time, inside the web view's child. Linked, they would load GTK 3 into every host that loads a
# plug-in, where it may clash with the host's own toolkit.
set_source_files_properties ("${SULVO_SHARED_JUCE_PATCHED_DIR}/juce_gui_extra/juce_gui_extra.cpp" PROPERTIES
    INCLUDE_DIRECTORIES "${SULVO_WEBKIT_INCLUDE_DIRS}"
    COMPILE_OPTIONS "${SULVO_WEBKIT_CFLAGS_OTHER}")
target_compile_definitions (sulvo_juce PUBLIC ${SULVO_JUCE_DEFINITIONS})
# Re-export what the module targets give sulvo_juce privately, so users see the headers and
# module flags without compiling the module sources again.
target_include_directories (sulvo_juce INTERFACE $<TARGET_PROPERTY:sulvo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions (sulvo_juce INTERFACE $<TARGET_PROPERTY:sulvo_juce,COMPILE_DEFINITIONS>)

# Headers and flags only, for our own static libraries: whoever links them links sulvo_juce once.
add_library (sulvo_juce_headers INTERFACE)
target_include_directories (sulvo_juce_headers SYSTEM INTERFACE $<TARGET_PROPERTY:sulvo_juce,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions (sulvo_juce_headers INTERFACE $<TARGET_PROPERTY:sulvo_juce,INTERFACE_COMPILE_DEFINITIONS>)

# Warnings for our own code only.
add_library (sulvo_warnings INTERFACE)
target_compile_options (sulvo_warnings INTERFACE -Wall -Wextra)

# Sanitizers instrument all of our code; JUCE keeps the release build's exact compile, so the
# sanitizer tree takes it from ccache instead of compiling the modules again. Line tables (-g1)
# are all a report's stack trace needs, at a fraction of full debug information's compile time.
# Test programs (SULVO_TEST_PROGRAM) compile their own files at -O0 there: instrumented, they
# compile in less than half the time of -O1, and little of a run's work is theirs.
add_library (sulvo_sanitize INTERFACE)
if (SULVO_SANITIZE)
    target_compile_options (sulvo_sanitize INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1
        $<IF:$<BOOL:$<TARGET_PROPERTY:SULVO_TEST_PROGRAM>>,-O0,-O1>)
    target_link_options (sulvo_sanitize INTERFACE -fsanitize=address,undefined)
endif()
