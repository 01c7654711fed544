// Opening, initialising, publishing into and releasing the "/framebus" segment.
// Functions answer 1 for success and 0 for failure, the cause left in errno.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "segment.h"

// Process-wide: owned for the whole life of the process and released by its
// exit, except on a failure, where framebus_release gives them up early.
extern int32_t segment_size;   // object size: the layout rounded up to whole pages
extern int segment_fd;         // from shm_open; negative when opening failed
extern void *segment_map;      // null before mapping, MAP_FAILED when mapping failed

int framebus_open();
// framebus_open past the name: status, initialisation of an object too small
// for the layout, mapping and version check of segment_fd, segment_size long.
int framebus_map_object();
int framebus_init_object(int fd, int32_t size);
void framebus_publish(const uint32_t *pids, int count);
void framebus_release();

// The pieces of the above that hold the rules, usable on any memory.
int32_t framebus_object_size(long page_size);
int framebus_next_slot(int8_t current_slot);
int64_t framebus_timestamp_us(const timeval &now);
void framebus_store_update(framebus_segment *segment, const uint32_t *pids, int count,
                           int64_t timestamp_us);
