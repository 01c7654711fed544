// Opening and publishing into an object of arbitrary contents and size. The
// object is an anonymous memory file handed to the steps of framebus_open
// that follow shm_open, so no run touches the machine's "/framebus". After
// each run the whole object must equal a model of it in which only the
// initialisation (of an object too small for the layout), current_slot and
// the written slot's timestamp, count and first count PIDs may differ; the
// messages, result and errno must be those of the rules. The same publish is
// then made into a copy of the layout laid against inaccessible pages, so a
// stray write on either side faults at once.
//
// Input: page-size choice (1 byte), object size (2 bytes, little-endian,
// taken modulo three object sizes plus one), PID count (1 signed byte), 16
// PIDs (4 bytes each, little-endian), then the object's first bytes (zero
// beyond the input).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "program_name.h"
#include "segment_ops.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr long PAGE_SIZES[] = {4096, 4096, 4096, 4096, 16, 64, 176, 8192};
constexpr std::size_t LAYOUT_SIZE = 176;
constexpr std::size_t CURRENT_SLOT_AT = 8;

struct input_reader {
    const uint8_t *data;
    std::size_t left;

    unsigned byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *data++;
    }
    uint32_t le(int width)
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
};

uint64_t get_le(const unsigned char *at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

void put_le(unsigned char *at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

int64_t now_us()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// What a publish may change in the layout at base: current_slot flips to the
// slot after it (0 unless it held exactly 0), and that slot gets the
// timestamp, the count (at most 16) and that many PIDs. Answers the slot.
int model_publish(unsigned char *base, const uint32_t *pids, int count, int64_t timestamp)
{
    const int next = base[CURRENT_SLOT_AT] == 0 ? 1 : 0;
    const int stored = std::clamp(count, 0, 16);
    unsigned char *slot = base + 16 + 80 * next;
    put_le(slot, static_cast<uint64_t>(timestamp), 8);
    put_le(slot + 8, static_cast<uint32_t>(stored), 4);
    for (int i = 0; i < stored; ++i)
        put_le(slot + 12 + 4 * i, pids[i], 4);
    base[CURRENT_SLOT_AT] = static_cast<unsigned char>(next);
    return next;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void expect_same(const bytes &got, const bytes &wanted, const char *where)
{
    if (got.size() != wanted.size())
        fail(std::string(where) + ": size " + std::to_string(got.size()) + ", wanted " +
             std::to_string(wanted.size()));
    // memcmp first: a byte loop here would cost more than the code under test.
    if (got.empty() || std::memcmp(got.data(), wanted.data(), got.size()) == 0)
        return;
    const auto differ = std::mismatch(got.begin(), got.end(), wanted.begin());
        fail(std::string(where) + ": byte " + std::to_string(differ.first - got.begin()) + " is " +
             std::to_string(*differ.first) + ", wanted " + std::to_string(*differ.second));
}

bytes object_contents(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        fail("fstat of the object failed");
    bytes contents(static_cast<std::size_t>(status.st_size));
    if (!contents.empty() &&
        pread(fd, contents.data(), contents.size(), 0) != static_cast<ssize_t>(contents.size()))
        fail("reading the object back failed");
    return contents;
}

// One page with an inaccessible page on either side.
unsigned char *guarded_page(std::size_t page)
{
    static unsigned char *area = nullptr;
    if (area == nullptr) {
        void *map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            fail("no memory for the guarded page");
        area = static_cast<unsigned char *>(map);
        mprotect(area, page, PROT_NONE);
        mprotect(area + 2 * page, page, PROT_NONE);
    }
    return area + page;
}

// The publish's stores on the layout placed flush against each guard.
void publish_between_guards(const bytes &layout, const uint32_t *pids, int count)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char *area = guarded_page(page);
    const int64_t timestamp = static_cast<int64_t>(static_cast<uint64_t>(pids[0]) << 32 | pids[1]);
    for (std::size_t offset : {std::size_t{0}, page - LAYOUT_SIZE}) {
        std::memset(area, 0x5A, page);
        std::memcpy(area + offset, layout.data(), LAYOUT_SIZE);
        bytes wanted(area, area + page);
        model_publish(wanted.data() + offset, pids, count, timestamp);

        framebus_store_update(reinterpret_cast<framebus_segment *>(area + offset), pids, count, timestamp);
        expect_same(bytes(area, area + page), wanted, "publish between guard pages");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    input_reader in{data, size};
    const int32_t rule_size = framebus_object_size(PAGE_SIZES[in.byte() % 8]);
    const std::size_t object_size = in.le(2) % (3 * static_cast<uint32_t>(rule_size) + 1);
    const int count = static_cast<int8_t>(in.byte());
    uint32_t pids[16];
    for (uint32_t &pid : pids)
        pid = in.le(4);
    bytes before(object_size, 0);
    std::copy_n(in.data, std::min(in.left, object_size), before.begin());

    const int fd = memfd_create("framebus-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(object_size)) != 0 ||
        (object_size > 0 && pwrite(fd, before.data(), object_size, 0) != static_cast<ssize_t>(object_size)))
        fail("cannot lay out the object");

    // The rules' account of the object once opened, and of what is printed.
    const std::string name = program_name;
    bytes wanted = before;
    std::string wanted_messages;
    if (object_size < static_cast<std::size_t>(rule_size)) {
        wanted.assign(static_cast<std::size_t>(rule_size), 0);
        wanted[2] = 1;
        wanted_messages = name + ": initiate shared memory object '/framebus'\n";
    }
    const auto major = static_cast<unsigned>(get_le(wanted.data(), 2));
    const auto minor = static_cast<unsigned>(get_le(wanted.data() + 2, 2));
    const std::string version = std::to_string(major) + "." + std::to_string(minor);
    if (major != 0)
        wanted_messages += name + " [error]: shared memory '/framebus' version mismatch. Shared memory version " +
                           version + "  plugin version 0.1\n";
    else if (minor == 1)
        wanted_messages += name + ": shared memory '/framebus' is OK (version 0.1)\n";
    else
        wanted_messages += name + " [warn]: shared memory '/framebus' version mismatch. Shared memory version " +
                           version + " <> plugin version 0.1\n";
    const bytes opened_layout(wanted.begin(), wanted.begin() + LAYOUT_SIZE);

    // The code's messages go to a buffer; the fuzzer keeps its own stream.
    char *printed = nullptr;
    std::size_t printed_size = 0;
    FILE *saved_stderr = stderr;
    stderr = open_memstream(&printed, &printed_size);
    if (stderr == nullptr) {
        stderr = saved_stderr;
        fail("no memory stream");
    }

    segment_fd = fd;
    segment_size = rule_size;
    segment_map = nullptr;
    errno = 0;
    const int opened = framebus_map_object();
    const int cause = errno;
    int64_t published_from = 0, published_until = 0;
    if (opened) {
        published_from = now_us();
        framebus_publish(pids, count);
        published_until = now_us();
    }
    std::fclose(stderr);
    stderr = saved_stderr;
    const std::string messages(printed, printed_size);
    std::free(printed);

    if (opened != (major == 0 ? 1 : 0))
        fail("framebus_map_object answered " + std::to_string(opened) + " for version " + version);
    if (!opened && cause != EINVAL)
        fail("refused with errno " + std::to_string(cause));
    if (messages != wanted_messages)
        fail("printed\n" + messages + "wanted\n" + wanted_messages);

    bytes after = object_contents(fd);
    if (opened) {
        // The timestamp is the one value not known beforehand: take it from
        // the object once it is shown to lie within the publish.
        const std::size_t slot_at = wanted[CURRENT_SLOT_AT] == 0 ? 96 : 16;
        const auto timestamp = after.size() >= slot_at + 8
                                   ? static_cast<int64_t>(get_le(after.data() + slot_at, 8))
                                   : 0;
        if (timestamp < published_from || timestamp > published_until)
            fail("timestamp " + std::to_string(timestamp) + " outside the publish");
        model_publish(wanted.data(), pids, count, timestamp);
    }
    expect_same(after, wanted, "object after open and publish");

    if (segment_map != nullptr && segment_map != MAP_FAILED)
        munmap(segment_map, static_cast<std::size_t>(segment_size));
    segment_map = nullptr;
    segment_fd = -1;
    close(fd);

    publish_between_guards(opened_layout, pids, count);
    return 0;
}
