#pragma once

#include <sys/types.h>

#include <string>

namespace porttool {

// Removes what saves of `name` in `folder` killed on their way left behind: the temporary files
// base/temporary_name.h names. A save holds a lock on its temporary file until it is in place,
// so one that can be locked is no one's; only regular files of ours, or of `owner`, are touched.
void removeStaleTemporaries(const std::string& folder, const std::string& name, uid_t owner);

}  // namespace porttool
