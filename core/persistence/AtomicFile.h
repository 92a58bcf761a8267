#pragma once

// Internal to the library: whole-file replacement that is atomic and durable.

#include "model/Error.h"
#include "model/Result.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <sys/types.h>

namespace vellumtide::atomicfile {

// Temporary files are named prefix + 16 hex digits + suffix, in the target's folder. The
// leading dot keeps them out of the cache's pruning.
inline constexpr QStringView temporaryPrefix = u".vellumtide-";
inline constexpr QStringView temporarySuffix = u".tmp";

// Replaces the file at `path` with `data`: the bytes go to a new temporary file in the same
// folder, created with exactly `permissions` whatever the umask, written whole, flushed to
// disk, renamed over `path`, and the folder is flushed. A reader sees the old file whole or
// the new one whole. A writer holds a lock on its temporary file until the rename, so
// temporaries left by a writer that died are recognised and removed by the next write into
// the same folder.
//
// Fails with an errordomain::file error carrying errno. Before the rename a failure leaves
// `path` untouched and removes the temporary file; if only the final flush of the folder
// fails, the new content is in place but is reported as not durable.
Result<void, Error> writeFile(const QString& path, QByteArrayView data, mode_t permissions);

} // namespace vellumtide::atomicfile
