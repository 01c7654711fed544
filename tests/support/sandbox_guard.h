// Tests that write at the device's fixed paths call this first: outside
// scripts/sandbox those paths belong to the machine, so refuse to run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/vfs.h>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

inline void require_sandbox(const char *const *paths = nullptr)
{
    const char *flag = std::getenv("SANDBOX");
    bool inside = flag && std::strcmp(flag, "1") == 0;
    for (const char *const *p = paths; inside && p && *p; ++p) {
        struct statfs fs;
        inside = statfs(*p, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    }
    if (!inside) {
        std::fprintf(stderr, "this test writes at the device's fixed paths; "
                             "run it through scripts/sandbox\n");
        std::exit(2);
    }
}
