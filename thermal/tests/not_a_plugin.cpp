// A shared object that is no thermal plug-in: it has a module_fini but no
// module_init, so kydo must refuse it instead of polling nothing forever.
extern "C" __attribute__((visibility("default"))) void module_fini() {}
