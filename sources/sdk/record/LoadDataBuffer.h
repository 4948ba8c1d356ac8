// Reads a whole model file into memory.
//
// LoadDataBuffer(path, size): the file's bytes in a buffer from std::malloc (the caller frees it
// with std::free) and its length in `size`. Only regular files are read (platform::file
// OpenRegularFile: a FIFO or device never blocks). A null or empty path, a missing, unreadable or
// empty file, a directory, a FIFO, a file of 2 GiB or more or a short read give null and size 0,
// with nothing allocated.
//
// Threading: any thread; nothing is shared.
#pragma once

unsigned char* LoadDataBuffer(const char* path, int& size);
