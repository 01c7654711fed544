/* Preloaded into the sanitizer build's GL tests: dlclose() keeps every module
 * loaded. Mesa unloads its driver when a display is terminated or fails to
 * initialize; a block that only the driver's own globals still point to then
 * looks leaked, and LeakSanitizer, which reports at exit, can no longer name
 * the frames that allocated it ("<unknown module>"). Kept loaded, the
 * driver's globals stay roots and any real leak is reported with its names. */
int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
