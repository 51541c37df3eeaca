// Finds, loads and checks a digest plug-in.
#pragma once

#include <memory>
#include <string>

#include "tools/DigestSource.h"

namespace mdsum {

// Where a --plugin name is loaded from. A name with a directory in it is
// used as it is. A bare name is looked for beside mdsum, then in the
// directory MDSUM_PLUGIN_RELDIR names relative to mdsum's own (where the
// installed layout puts plug-ins), then left to the system loader.
std::string ResolvePluginPath(const std::string& name);

// Loads the plug-in that name resolves to and asks its Init for its
// algorithm and digest length; output: the file -o writes, which it never
// digests. On failure returns null with the message.
std::unique_ptr<DigestSource> LoadPlugin(const std::string& name, const FileIdentity& output, std::string& error);

}  // namespace mdsum
