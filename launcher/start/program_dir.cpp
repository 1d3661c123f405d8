#include "start/program_dir.h"

#include "tell/message.h"
#include "platform/files.h"
#include "platform/system.h"

namespace launcher {

std::string program_directory(const std::string& own_dir) {
    const std::string private_dir = own_dir + "/" + PRIVATE_PROGRAM_DIR;
    if (!is_directory(private_dir)) return own_dir;
    // As messages show it: /usr/libexec/..., not /usr/bin/../libexec/...
    std::string plain;
    return sys::plain_path(private_dir, plain) == 0 ? plain : private_dir;
}

std::string own_directory() {
    std::string path;
    if (int e = sys::own_executable(path)) fail("cannot find its own executable", e);
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace launcher
