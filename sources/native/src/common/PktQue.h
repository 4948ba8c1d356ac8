// Fixed-capacity queues of preallocated picture or sound buffers between two threads: the queue
// interface PktQue with ImageQue and SoundQue. Declared in the public
// <mivora/native/buffer_queue.h> (an application's picture or sound source is a queue's
// producer); SemQue.h holds the kit's implementation.
#pragma once

#include <mivora/native/buffer_queue.h>
