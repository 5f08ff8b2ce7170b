/*
 * Creates each prefix of a path in turn and records only the folders it made itself, so that
 * removal leaves out those that were there before.
 */
#include "folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool make_folders(const char* command, const std::string& path, std::vector<std::string>* made) {
    // Starts at 1 so that a leading slash is not tried alone; "a/b" gives "a", then "a/b".
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) == 0) {
            made->push_back(part);
            continue;
        }
        if (errno == EEXIST) continue;
        std::fprintf(stderr, "mpgdmux %s: cannot create %s: %s\n", command, part.c_str(), std::strerror(errno));
        return false;
    }
    // EEXIST also comes for a plain file, so the whole path must still prove to be a folder.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mpgdmux %s: cannot create %s: %s\n", command, path.c_str(), std::strerror(ENOTDIR));
        return false;
    }
    return true;
}

void remove_folders(const std::vector<std::string>& made) {
    for (auto at = made.rbegin(); at != made.rend(); ++at) rmdir(at->c_str());
}
