// Trace library of the device: plug-ins register a module with a table of
// flags; the library fills each flag variable, and every trace call carries
// the flag value of its source file, so a disabled file costs one call.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct trace_flag {
    const char *name;
    const char *description;
    int *flag;
};

struct trace_module {
    const char *name;
    struct trace_flag *flags;
    long count;   // flag-table entries, the ending all-null one included
};

int trace_init(void);
int trace_add_module(void *reserved, struct trace_module *module);
int __trace_printf(int flag, const char *file, int line, const char *function,
                   const char *format, ...) __attribute__((format(printf, 5, 6)));

// Stand-in controls, for the host program and tests.
//
// Flags are switched on by the environment variable TALLYLOG_FLAGS, read when
// a module is added: a comma-separated list of flag names, or "all". Enabled
// lines go to the standard error stream as "file:line function: text", or to
// the sink when one is set.
typedef void (*tallylog_sink)(const char *file, int line, const char *function,
                              const char *text, void *user_data);
void tallylog_set_sink(tallylog_sink sink, void *user_data);

// Makes trace_init fail (non-zero) from now on, to exercise a plug-in's
// untraced path.
void tallylog_set_init_failure(int fail);

#ifdef __cplusplus
}
#endif
