// The system's text for an error code of the file layer, as messages give
// the reason a file or directory failed.
#pragma once

#include <string>

namespace mdsum {

std::string SystemReason(int error);

}  // namespace mdsum
