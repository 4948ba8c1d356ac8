// Geometry of the pictures and sound buffers that travel between native threads: the image and
// sample-format codes, ImageBufferDescriptor and SoundBufferDescriptor. Declared with the queues
// in the public <mivora/native/buffer_queue.h>, since an application's picture or sound source
// writes into a recorder's queues.
#pragma once

#include <mivora/native/buffer_queue.h>
