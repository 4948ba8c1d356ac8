// Who holds a task folder for writing: the project store's lock on the folder (MivoraProjectClient.h),
// looked up without taking it, so that asking never refuses a store that takes it meanwhile.
//
// Threading: a plain function; any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace mivora::project {

/// The pid of another process whose store holds the task at `taskPath` for writing; 0 when no
/// process does, when a store of this process does, or when it cannot be told (no such folder, no
/// /proc/locks). -1 when one holds it whose pid cannot be told (another pid namespace).
pid_t OtherTaskHolder(const std::string& taskPath);

}  // namespace mivora::project
