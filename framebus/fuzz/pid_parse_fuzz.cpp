// The PID reader against the device's strtoul as the C library tells it:
// same verdict, same value, for any text, and never a byte read past its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device_strtoul.h"
#include "pid_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly as long as the argument, so reading past its NUL is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';

    uint32_t pid = 0;
    const bool valid = parse_device_pid(text.get(), &pid);
    const device_strtoul_result expected = device_strtoul(text.get());
    if (valid != expected.valid || (valid && pid != expected.value)) {
        std::fprintf(stderr, "PID '%s': read as %s %u, the device's strtoul says %s %u\n", text.get(),
                     valid ? "valid" : "invalid", pid, expected.valid ? "valid" : "invalid",
                     expected.value);
        std::abort();
    }
    return 0;
}
