/*
 * Fetches the file layer's error text through a 256-byte stack buffer.
 */
#include "tools/SystemReason.h"

#include "platform/FileIO.h"

namespace mdsum {

std::string SystemReason(int error)
{
    char text[256];
    Platform::FileErrorText(error, text, sizeof text);
    return text;
}

}  // namespace mdsum
