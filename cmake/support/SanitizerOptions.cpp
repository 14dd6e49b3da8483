// Linked into test programs of sanitizer builds: the sanitizers read these
// before the program starts, so the options hold also when a test is started
// by hand. Options given in the environment still win. The suppressions only
// cover libraries we do not build; see the files for why.
#ifndef LV_SANITIZER_SUPPORT_DIR
#error "LV_SANITIZER_SUPPORT_DIR must name the folder of the suppression files"
#endif

extern "C" {

#if defined(__SANITIZE_THREAD__)
// die_after_fork=0: tests start helper programs (QProcess) after threads exist.
const char* __tsan_default_options() {
    return "suppressions=" LV_SANITIZER_SUPPORT_DIR "/tsan.supp die_after_fork=0";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
const char* __lsan_default_options() {
    return "suppressions=" LV_SANITIZER_SUPPORT_DIR "/lsan.supp";
}

const char* __ubsan_default_options() {
    return "suppressions=" LV_SANITIZER_SUPPORT_DIR "/ubsan.supp print_stacktrace=1";
}
#endif
}
